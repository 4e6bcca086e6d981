/*
 * Checks the search for typed directory queries against hand-written results and against a slow
 * second implementation, plain::ranked, which starts afresh from the list, the record and the
 * query text. The small cases go through both, so the slow one is itself tested before the random
 * rounds rely on it. Those rounds edit one DailyQuery by keys, backspaces, clears and whole
 * assignments, and after each edit compare its count, order and highlighted places with a fresh
 * plain ranking. Another test holds searches divided over threads to the result of a single slice.
 * A DailyQuery refers to its DailyCandidates, so each test creates the candidates first and keeps
 * them alive as long as the query.
 */
#include "daily_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using picker::DailyCandidates;
using picker::DailyMatch;
using picker::DailyQuery;
using picker::TextRange;

// The present moment for every test. Visits are written as offsets from it, so ages and weights
// don't depend on the clock.
constexpr std::int64_t kNow = 1700000000;

// ---- The plain definition, one step at a time on copies, for the fast path to be held to ----

namespace plain {

// Decodes one UTF-8 character at s[i]: its length, or 0 when the bytes there are not one.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
  // Goes through unsigned char because char may be signed, and then bytes from 0x80 up would
  // compare as negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  std::size_t need = 0;
  // The range allowed for the second byte. Four lead bytes tighten it below: E0 and F0 to refuse
  // overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 2;
  if (b >= 0xE0 && b <= 0xEF) need = 3;
  if (b >= 0xF0 && b <= 0xF4) need = 4;
  if (b == 0xE0) low = 0xA0;
  if (b == 0xED) high = 0x9F;
  if (b == 0xF0) low = 0x90;
  if (b == 0xF4) high = 0x8F;
  // ASCII bytes end here too, with need still 0, so a result of 0 doesn't mean an invalid byte;
  // fold relies on this. The length check also keeps the reads below inside the string.
  if (need == 0 || i + need > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < need; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return need;
}

// Folds ASCII capitals and two-byte characters and copies everything else byte by byte or sequence
// by sequence. The result is as long as the input, so an offset in the folded text is also an
// offset in the path.
std::string fold(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequenceLength(s, i);
    if (n == 2) {
      // For example C3 89 gives (3 << 6) | 9 = 0xC9, which folds to 0xE9 and is written back as C3
      // A9. The mapping is the tested code's own foldCodePoint, so its values are checked
      // separately in FoldingKeepsLengthsAndIsStable.
      const char32_t c = picker::foldCodePoint(((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F));
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      i += 2;
    } else if (n == 0 && s[i] >= 'A' && s[i] <= 'Z') {
      out += static_cast<char>(s[i] - 'A' + 'a');
      ++i;
    } else {
      // An invalid byte advances by one, so decoding resumes at the very next byte.
      const std::size_t keep = n == 0 ? 1 : n;
      out += s.substr(i, keep);
      i += keep;
    }
  }
  return out;
}

std::vector<std::string> words(std::string query) {
  // Leave out a sequence that the end cuts short: one whose first bytes are right.
  for (std::size_t cut = 1; cut <= 3 && cut <= query.size(); ++cut) {
    std::string probe = query.substr(query.size() - cut);
    const unsigned char lead = static_cast<unsigned char>(probe[0]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Skips a tail that doesn't start with a lead byte, and one that already has as many bytes as
    // its lead asks for: C3 A9 at cut 2 is whole and stays.
    if (lead < 0xC2 || lead > 0xF4 || cut >= need) continue;
    // Complete it with continuation bytes and see if it decodes.
    bool cutShort = false;
    // One filler isn't enough, as the second byte's range depends on the lead: E0 needs A0 or
    // more, F0 needs 90 or more, while ED and F4 accept 80. For "x\xC3" the tail C3 completes to
    // C3 80, so the query becomes "x".
    for (const char filler : {'\x80', '\x90', '\xA0'}) {
      std::string completed = probe;
      while (completed.size() < need) completed += filler;
      cutShort = cutShort || sequenceLength(completed, 0) == need;
    }
    if (cutShort) {
      query.resize(query.size() - cut);
      break;
    }
  }
  std::vector<std::string> result;
  std::string word;
  // The added blank closes the last word, so the loop needs no extra step after it. Runs of blanks
  // yield no empty words.
  for (const char c : query + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) result.push_back(fold(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return result;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

struct Path {
  std::string body;  // without separators at its end
  // Offset in body of the last component. It equals the body's size, 0, when the path is empty or
  // all separators.
  std::size_t lastBegin = 0;
  std::vector<std::string> components;
};

Path split(const std::string& path) {
  Path p;
  p.body = path;
  while (!p.body.empty() && isSeparator(p.body.back())) p.body.pop_back();
  std::string component;
  // The added separator closes the last component; doubled separators add no empty ones.
  for (const char c : p.body + "/") {
    if (isSeparator(c)) {
      if (!component.empty()) p.components.push_back(component);
      component.clear();
    } else {
      component += c;
    }
  }
  // For "/home/u/proj/" the body has 12 bytes and the last component 4, so lastBegin is 8.
  p.lastBegin = p.body.size() - (p.components.empty() ? 0 : p.components.back().size());
  return p;
}

// Whether words[i..] occur in order in folded from place from, the last one at or after lastBegin.
bool inOrder(const std::string& folded, const std::vector<std::string>& words, std::size_t i, std::size_t from,
             std::size_t lastBegin) {
  // Every word has found its place. An empty word list matches at once.
  if (i == words.size()) return true;
  // Tries every place for the word and backtracks when the remaining words don't fit after it. The
  // sum in the condition stops a word longer than what is left without subtracting unsigned sizes.
  for (std::size_t at = from; at + words[i].size() <= folded.size(); ++at) {
    if (folded.compare(at, words[i].size(), words[i]) != 0) continue;
    if (i + 1 == words.size() && at < lastBegin) continue;
    // The next word starts after the end of this one, so words never overlap. "acme api" fails on
    // "/home/u/api/acme" because no "api" follows "acme".
    if (inOrder(folded, words, i + 1, at + words[i].size(), lastBegin)) return true;
  }
  return false;
}

struct Candidate {
  std::string path;
  bool recorded = false;
  double frecency = 0;
  int kind = 0;
  std::size_t components = 0;
};

double frecency(const Visit& v) {
  // Written as a negated comparison so that a NaN count gives 0 as well as zero and negative ones.
  if (!(v.count > 0) || v.count > 1e300) return 0;
  const std::int64_t age = kNow - v.lastVisit;
  // A visit dated after kNow has a negative age and counts as within the hour.
  return age < 3600 ? v.count * 4 : age < 86400 ? v.count * 2 : age < 604800 ? v.count / 2 : v.count / 4;
}

std::vector<std::string> lines(std::string list) {
  if (list.rfind("\xEF\xBB\xBF", 0) == 0) list.erase(0, 3);
  std::vector<std::string> result;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t lf = list.find('\n', start);
    std::string line = list.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    // Drops one CR only: a line ending in CR CR LF keeps the first CR as part of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return result;
}

// The ranked paths for query.
std::vector<std::string> ranked(const std::string& list, const std::vector<Visit>& record, const std::string& query) {
  // The record: one entry per path, its highest frecency, paths that can be lines only.
  std::vector<std::pair<std::string, double>> visits;
  for (const Visit& v : record) {
    const double f = frecency(v);
    // The emptiness test comes first because back() needs a character.
    if (v.path.empty() || v.path.find('\n') != std::string::npos || v.path.back() == '\r' || f <= 0) continue;
    auto it = std::find_if(visits.begin(), visits.end(), [&](const auto& e) { return e.first == v.path; });
    if (it == visits.end()) {
      visits.emplace_back(v.path, f);
    } else {
      // Repeated entries for a path keep the highest value; they are not added up.
      it->second = std::max(it->second, f);
    }
  }
  const std::vector<std::string> w = words(query);
  // With no words the list is left out, and the loop below supplies the recorded directories
  // alone. Otherwise it adds those that are not lines of the list, after the list, which settles
  // their place among equals.
  std::vector<std::string> candidates = w.empty() ? std::vector<std::string>{} : lines(list);
  for (const auto& [path, f] : visits)
    if (std::find(candidates.begin(), candidates.end(), path) == candidates.end() || w.empty())
      candidates.push_back(path);

  std::vector<Candidate> found;
  std::string joined;
  // The words joined by single blanks let a name that itself holds blanks count as an exact or
  // leading match.
  for (const std::string& word : w) joined += (joined.empty() ? "" : " ") + word;
  for (const std::string& path : candidates) {
    const Path p = split(path);
    const std::string folded = fold(p.body);
    if (!w.empty() && !inOrder(folded, w, 0, 0, p.lastBegin)) continue;
    Candidate c{path, false, 0, 0, p.components.size()};
    for (const auto& [recorded, f] : visits)
      if (recorded == path) c = {path, true, f, 0, p.components.size()};
    // Valid on the folded text because folding keeps byte offsets.
    const std::string name = folded.substr(p.lastBegin);
    if (!w.empty()) {
      const std::string& lastWord = w.back();
      // For "my project", the name "my project" equals the joined words and gets 0. "my projects"
      // starts with them and "project x" starts with the last word, so both get 1. A name that
      // merely contains the last word gets 2.
      c.kind = name == lastWord || name == joined                                  ? 0
               : name.rfind(lastWord, 0) == 0 || name.rfind(joined, 0) == 0 ? 1
                                                                              : 2;
    }
    found.push_back(c);
  }
  // Recorded paths come first, then higher frecency, better kind and fewer components. The sort
  // must be stable, since full ties keep the order of the list, repeated lines included.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::make_tuple(!a.recorded, -a.frecency, a.kind, a.components) <
           std::make_tuple(!b.recorded, -b.frecency, b.kind, b.components);
  });
  std::vector<std::string> result;
  for (const Candidate& c : found) result.push_back(c.path);
  return result;
}

}  // namespace plain

std::vector<std::string> allRanked(DailyQuery& query) {
  std::vector<std::string> result;
  // Reading up to count() makes the query put its whole set in order. The paths are copied because
  // the span is valid only until the query changes.
  for (const DailyMatch& m : query.ranked(0, query.count())) result.emplace_back(query.path(m));
  return result;
}

std::vector<std::string> typed(const std::string& list, const std::vector<Visit>& record, const std::string& text) {
  const DailyCandidates candidates(list, record, kNow);
  DailyQuery query(candidates);
  // Appending byte by byte sends the text through each shorter query first, so the result rests on
  // narrowed sets, not on one search. It also leaves UTF-8 sequences half typed in between.
  for (const char c : text) query.append(c);
  return allRanked(query);
}

// ---- Words and ranking, case by case ----

struct Case {
  const char* what;
  std::string list;
  std::string query;
  std::vector<std::string> expected;
};

TEST(DailyQuery, WordsFoldingAndOrder) {
  const std::vector<Case> cases = {
      {"words in order across components, the last in the last component",
       "/home/u/work/client-acme/backend/api\n/home/u/api/acme\n/home/u/acme-api\n/srv/acme/docs\n", "acme api",
       {"/home/u/work/client-acme/backend/api", "/home/u/acme-api"}},
      {"the words joined by a blank in the last component, an exact name first",
       "/u/project\n/u/My Projects\n/u/my/project x\n/u/My Project\n", "my project",
       {"/u/My Project", "/u/My Projects", "/u/my/project x"}},
      {"an equal name, then a name starting with the word, then one containing it",
       "/a/xsrc\n/a/srcs\n/a/SRC\n/a/b/src\n", "src", {"/a/SRC", "/a/b/src", "/a/srcs", "/a/xsrc"}},
      {"fewer components first, then the list's order", "/a/b/c/lib\n/x/lib\n/y/lib\n/lib\n", "lib",
       {"/lib", "/x/lib", "/y/lib", "/a/b/c/lib"}},
      {"only the last component holds the last word", "/src/a\n/b/src\n", "src", {"/b/src"}},
      {"backslashes separate too", "C:\\Users\\Ann\\Docs\nC:\\Docs\\old\n", "docs", {"C:\\Users\\Ann\\Docs"}},
      {"e acute in both cases, o with diaeresis", "/a/Caf\xC3\x89\n/a/caf\xC3\xA9s\n/a/cafe\n/a/K\xC3\xB6ln\n",
       "caf\xC3\xA9", {"/a/Caf\xC3\x89", "/a/caf\xC3\xA9s"}},
      {"o with diaeresis, capital typed", "/a/K\xC3\xB6ln\n", "K\xC3\x96LN", {"/a/K\xC3\xB6ln"}},
      {"Cyrillic capitals and small letters", "/\xD0\x94\xD0\xBE\xD0\xBC\n/\xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB0\n",
       "\xD0\xB4\xD0\x9E\xD0\x9C", {"/\xD0\x94\xD0\xBE\xD0\xBC", "/\xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB0"}},
      {"Greek, final sigma as sigma", "/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\n", "\xCF\x83\xCE\xBF\xCF\x86",
       {"/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"}},
      {"invalid UTF-8 compared as bytes", "/a/x\xFFy\n/a/x\xC3y\n/a/x\xC3\xA9y\n", "\xC3y", {"/a/x\xC3y"}},
      {"a Latin-1 byte is not folded", "/a/R\xE9sum\xE9\n/a/R\xC9SUM\xC9\n", "r\xE9s", {"/a/R\xE9sum\xE9"}},
      {"a CR before the LF is not part of the line", "/a/src\r\n/b/src\r\n", "src", {"/a/src", "/b/src"}},
      {"a lone CR inside a line is", "/a/s\rc\n", "s\rc", {"/a/s\rc"}},
      {"a byte-order mark is not part of the first line", "\xEF\xBB\xBFsrc\n/a/src\n", "src", {"src", "/a/src"}},
      {"empty lines match nothing", "\n\n/a/b\n\n", "b", {"/a/b"}},
      {"separators at the end do not count", "/home/u/proj/\n/home/u/proj/x\n", "proj", {"/home/u/proj/"}},
      {"a blank alone is the empty query: no list line", "/a/b\n", " ", {}},
      {"the last line needs no LF, a CR at the end is dropped", "/a/src\n/b/src\r", "src", {"/a/src", "/b/src"}},
      {"a sequence cut short at the end of the query is not matched yet", "/a/x\n/a/y\n", "x\xC3", {"/a/x"}},
      {"a word holding a separator matches across components", "/w/client/x/api\n/w/client-api\n/w/x/client\n",
       "w/client api", {"/w/client/x/api", "/w/client-api"}},
  };
  // Both implementations face the same hand-written result, so an error they share still shows.
  for (const Case& c : cases) {
    EXPECT_EQ(typed(c.list, {}, c.query), c.expected) << c.what;
    EXPECT_EQ(plain::ranked(c.list, {}, c.query), c.expected) << c.what << " (the plain definition)";
  }
}

TEST(DailyQuery, RecordedDirectoriesFirstByFrecency) {
  const std::string list = "/a/src\n/b/src\n/c/src\n/d/src\n/e/xsrc\n";
  const std::vector<Visit> record = {
      {"/d/src", 1, kNow - 10},            // 4: within the hour
      {"/c/src", 3, kNow - 7200},          // 6: within the day
      {"/e/xsrc", 10, kNow - 2 * 86400},   // 5: within the week
      {"/gone/src", 18, kNow - 30 * 86400},  // 4.5: beyond, not in the list
      {"/b/src", 0, kNow},                 // no count: not recorded
  };
  // Frecency is compared before the kind of match, so "/e/xsrc" with 5 precedes "/d/src" with 4
  // although its name only contains the word. "/b/src" has a count of 0 and ranks as a plain line,
  // behind "/a/src" by list order.
  EXPECT_EQ(typed(list, record, "src"),
            (std::vector<std::string>{"/c/src", "/e/xsrc", "/gone/src", "/d/src", "/a/src", "/b/src"}));
  EXPECT_EQ(typed(list, record, ""), (std::vector<std::string>{"/c/src", "/e/xsrc", "/gone/src", "/d/src"}))
      << "the empty query offers the recorded directories alone";
  EXPECT_EQ(typed(list, record, "gone src"), (std::vector<std::string>{"/gone/src"}));
}

TEST(DailyQuery, FrecencyWeights) {
  struct Weight {
    std::int64_t age;
    double expected;
  };
  // A count of 2 gives 8, 4, 1 and 0.5 for the four weights. The ages sit on both sides of each
  // limit: 3599 is still within the hour, 3600 no longer.
  for (const Weight& w : std::vector<Weight>{{-100, 8}, {0, 8}, {3599, 8}, {3600, 4}, {86399, 4}, {86400, 1},
                                               {604799, 1}, {604800, 0.5}, {kNow, 0.5}}) {
    EXPECT_EQ(picker::frecency({"/x", 2, kNow - w.age}, kNow), w.expected) << "age " << w.age;
  }
  EXPECT_EQ(picker::frecency({"/x", -1, kNow}, kNow), 0);
  // kNow minus INT64_MIN doesn't fit in 64 signed bits, so the age can't be had by plain
  // subtraction. The visit must still get the lowest weight, 1 / 4.
  EXPECT_EQ(picker::frecency({"/x", 1, INT64_MIN}, kNow), 0.25);
}

TEST(DailyQuery, FoldingKeepsLengthsAndIsStable) {
  // These are all the characters of two UTF-8 bytes. A fold that left the range would change a
  // path's length and shift the places used for highlighting.
  for (char32_t c = 0x80; c < 0x800; ++c) {
    const char32_t f = picker::foldCodePoint(c);
    ASSERT_TRUE(f >= 0x80 && f < 0x800) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(picker::foldCodePoint(f), f) << std::hex << static_cast<unsigned>(c);
  }
  struct Pair {
    char32_t upper, lower;
  };
  for (const Pair& p : std::vector<Pair>{{0xC9, 0xE9}, {0xD6, 0xF6}, {0x178, 0xFF}, {0x152, 0x153}, {0x17D, 0x17E},
                                         {0x393, 0x3B3}, {0x38F, 0x3CE}, {0x3C2, 0x3C3}, {0x401, 0x451},
                                         {0x416, 0x436}, {0x42F, 0x44F}, {0x40F, 0x45F}, {0x490, 0x491}, {0x4C1, 0x4C2}})
    EXPECT_EQ(picker::foldCodePoint(p.upper), p.lower) << std::hex << static_cast<unsigned>(p.upper);
  // 0xD7 is the multiplication sign, lying among the Latin-1 capitals but not a letter. The lower
  // case of 0x130 is the one-byte i, which would break the rule on lengths.
  for (const char32_t same : {0xD7u, 0xDFu, 0x130u, 0x131u, 0x3B1u})
    EXPECT_EQ(picker::foldCodePoint(same), same) << std::hex << static_cast<unsigned>(same);
}

TEST(DailyQuery, LastComponentAndComponentsOfRandomPaths) {
  // Against the byte-by-byte reading of plain::split, on paths long enough for the eight-byte steps.
  std::mt19937 rng(7);
  const char bytes[] = {'a', '/', '\\', '\xC3', '\xA9', '.'};
  for (int round = 0; round < 3000; ++round) {
    std::string path;
    // Two times in three the byte is 'a' or '/', which gives long components and runs of
    // separators; otherwise all six can come up.
    for (std::size_t n = rng() % 40; n > 0; --n) path += bytes[rng() % (rng() % 3 == 0 ? 6 : 2)];
    const plain::Path p = plain::split(path);
    ASSERT_EQ(picker::lastComponent(path), (TextRange{p.lastBegin, p.body.size() - p.lastBegin})) << path;
    ASSERT_EQ(picker::componentCount(path), p.components.size()) << path;
  }
}

TEST(DailyQuery, NarrowingBackspaceAndClear) {
  const std::string list = "/w/client-acme/backend/api\n/w/api\n/w/acme\n/w/apiary\n";
  const DailyCandidates candidates(list, {{"/w/apiary", 1, kNow}}, kNow);
  DailyQuery query(candidates);
  EXPECT_FALSE(query.backspace()) << "never below the empty query";
  EXPECT_EQ(allRanked(query), std::vector<std::string>{"/w/apiary"});
  for (const char c : std::string("api")) query.append(c);
  // The recorded "/w/apiary" leads even though "api" only starts its name. The other two names are
  // equal to the word, so 2 components go before 4.
  EXPECT_EQ(allRanked(query), (std::vector<std::string>{"/w/apiary", "/w/api", "/w/client-acme/backend/api"}));
  query.clear();
  for (const char c : std::string("acme api")) query.append(c);
  EXPECT_EQ(allRanked(query), std::vector<std::string>{"/w/client-acme/backend/api"});
  const std::vector<TextRange> places = query.places(query.ranked(0, 1)[0]);
  // "acme" begins at byte 10, inside "client-acme", and "api" at byte 23, the start of the last
  // component.
  EXPECT_EQ(places, (std::vector<TextRange>{{10, 4}, {23, 3}}));
  // Takes back "api" and the blank. For "acme" alone the word must lie in the last component, so
  // the path just matched drops out and "/w/acme" returns.
  for (int i = 0; i < 4; ++i) query.backspace();
  EXPECT_EQ(query.text(), "acme");
  EXPECT_EQ(allRanked(query), std::vector<std::string>{"/w/acme"});
  EXPECT_EQ(query.places(query.ranked(0, 1)[0]), (std::vector<TextRange>{{3, 4}}));
  query.clear();
  EXPECT_EQ(query.text(), "");
  EXPECT_EQ(query.count(), 1u);
}

// ---- A list searched (and a set narrowed) in slices on several threads: the same matches as in one slice ----

TEST(DailyQuery, SlicesFindWhatOneSliceFinds) {
  const std::vector<std::string> lists = {
      "",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF/a/src\n",
      "/a/src",
      "\n\n\n",
      "/a/src\n/b/src\r",
      "/a/src\r\n/b/src\r\n/c/xsrc\r\n/d/src\r",
      "\xEF\xBB\xBFsrc\n/a/SRC\n/b/Src\n/c/src/\n/d/s\rc\n",
      "/a/Caf\xC3\x89\n/a/caf\xC3\xA9s\n/a/cafe\n/\xD0\x94\xD0\xBE\xD0\xBC\n/\xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB0\n"
      "/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\n/x\xFFy\n/x\xC3y\n",
      "/w/client/x/api\n/w/client-api\n/w/x/client\n/w/client\\backend\\api\n/api/w/client\n",
      // recorded lines in several slices, and the same line twice
      "/r/src\n/a/b/src\n/r/src\n/c/d/e/src\n/a/b/src\n/r/src\n",
  };
  const std::vector<Visit> record = {{"/r/src", 2, kNow}, {"/a/b/src", 1, kNow - 7200}, {"/gone/src", 3, kNow},
                                     {"/a/Caf\xC3\x89", 1, kNow}, {"/w/client-api", 1, kNow}};
  const std::vector<std::string> queries = {"src", "s", "caf\xC3\xA9", "\xD0\xB4\xD0\xBE", "\xCF\x83",
                                            "client api", "w c a", "c", "\xC3y", "s\rc"};
  struct Division {
    std::size_t threads, sliceBytes;
  };
  for (const std::string& list : lists) {
    DailyCandidates one(list, record, kNow);
    one.divideSearch(1, 1);
    // A minimum of one byte lets even these short lists be cut into many slices, with lines and
    // recorded paths falling on either side of a cut. With 1 << 20 each list is shorter than the
    // minimum.
    for (const Division d : {Division{2, 1}, Division{3, 5}, Division{8, 1}, Division{16, 1}, Division{4, 1 << 20}}) {
      DailyCandidates sliced(list, record, kNow);
      sliced.divideSearch(d.threads, d.sliceBytes);
      for (const std::string& query : queries) {
        const std::vector<std::string> words = picker::queryWords(query);
        const std::string what = "list \"" + list + "\" query \"" + query + "\" in " + std::to_string(d.threads) +
                                 " slices of at least " + std::to_string(d.sliceBytes);
        // Compares the vectors as they are, so the order of the matches must agree too, not just
        // the set.
        ASSERT_EQ(sliced.search(words), one.search(words)) << what;
        std::vector<std::size_t> lengths;
        // Every length from 1 up, including those that end inside a UTF-8 sequence. Each query
        // above has at least one word, which back() needs.
        for (std::size_t n = 1; n <= words.back().size(); ++n) lengths.push_back(n);
        const std::vector<std::vector<DailyMatch>> cut = one.searchCut(words, lengths);
        ASSERT_EQ(sliced.searchCut(words, lengths), cut) << what;
        std::vector<DailyMatch> all = one.search(words);
        std::sort(all.begin(), all.end());
        for (const std::size_t most : {0, 1, 2, 5}) {
          // searchBest promises no order, so both sides are sorted before they are compared. The
          // sizes include 0 and ones larger than some sets, where all matches are expected.
          std::vector<DailyMatch> best = sliced.searchBest(words, most);
          std::sort(best.begin(), best.end());
          ASSERT_EQ(best, std::vector<DailyMatch>(all.begin(), all.begin() + std::min(most, all.size())))
              << what << ", the " << most << " best";
        }
        picker::WordsMatcher matcher(words);
        // Starts from the set for the last word cut to one byte, the widest of the cut sets, and
        // narrows it to the full word in one step.
        ASSERT_EQ(sliced.narrow(cut.front(), matcher), one.narrow(cut.front(), matcher)) << what << ", narrowed";
      }
    }
  }
}

// ---- Random lists and keys: the fast path against the plain definition ----

TEST(DailyQuery, RandomListsAndKeysAgreeWithThePlainDefinition) {
  // The fixed seed repeats the same rounds on every run, so a failure can be reproduced.
  std::mt19937 rng(20);
  // Holds capital and small forms that fold together, names with blanks for joined words, and
  // bytes that are not valid UTF-8.
  const std::vector<std::string> names = {"a", "b", "ab", "AB", "ba", "a b", "x", "\xC3\xA9", "\xC3\x89", "\xD0\x94",
                                          "\xD0\xB4", "\xFF", "\xC3", "\xE2\x82\xAC", "Ab a", "\xC5\xB8", "\xC3\xBF"};
  const std::vector<std::string> separators = {"/", "\\", "//"};
  const std::vector<std::string> ends = {"\n", "\r\n", "/\n", "\r\r\n"};
  // Single bytes, not characters, so queries pass through half-typed and broken sequences.
  const std::vector<char> keys = {'a', 'b', 'A', ' ', 'x', '/', '\xC3', '\xA9', '\x89', '\xD0', '\x94', '\xB4',
                                  '\xFF', '\xC5', '\xB8', '\xBF', '\t'};
  const auto pick = [&](const auto& from) { return from[rng() % from.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::string list = rng() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    std::vector<std::string> paths;
    const int lineCount = static_cast<int>(rng() % 30);
    for (int i = 0; i < lineCount; ++i) {
      std::string path = rng() % 3 == 0 ? "" : pick(separators);
      const int parts = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < parts; ++k) path += (k > 0 ? pick(separators) : "") + pick(names) + pick(names);
      if (rng() % 10 == 0 && !paths.empty()) path = pick(paths);  // the same line twice
      if (rng() % 15 == 0) path.clear();
      paths.push_back(path);
      list += path + (i + 1 == lineCount && rng() % 2 == 0 ? "" : pick(ends));
    }
    std::vector<Visit> record;
    const int visits = static_cast<int>(rng() % 6);
    for (int i = 0; i < visits; ++i) {
      const std::string path = !paths.empty() && rng() % 3 != 0 ? pick(paths) : "/gone/" + pick(names);
      // Ages at and around the first limit, beyond the later ones, and one in the future. The
      // count next to them can be 0, which leaves the visit unrecorded.
      const std::int64_t ages[] = {0, 3599, 3600, 90000, 700000, -5};
      record.push_back({path, static_cast<double>(rng() % 4), kNow - ages[rng() % 6]});
    }
    const DailyCandidates candidates(list, record, kNow);
    DailyQuery query(candidates);
    for (int key = 0; key < 12; ++key) {
      // One key in ten clears, two take a byte back, one assigns a whole text and six append. A
      // backspace after an assignment reaches levels whose matches may not have been searched for
      // yet.
      const unsigned what = rng() % 10;
      if (what == 0) {
        query.clear();
      } else if (what < 3) {
        query.backspace();
      } else if (what == 3) {
        std::string text;
        for (unsigned n = rng() % 6; n > 0; --n) text += pick(keys);
        query.assign(text);
      } else {
        query.append(pick(keys));
      }
      // Computed from the text alone, so anything stale that earlier keys left in the query shows
      // as a difference.
      const std::vector<std::string> expected = plain::ranked(list, record, std::string(query.text()));
      ASSERT_EQ(query.count(), expected.size()) << "round " << round << " query \"" << query.text() << "\"";
      // Read a few rows first, as a menu would, so the order is extended piece by piece.
      const std::size_t first = expected.empty() ? 0 : rng() % expected.size();
      const std::span<const DailyMatch> some = query.ranked(first, 1 + rng() % 3);
      for (std::size_t i = 0; i < some.size(); ++i) ASSERT_EQ(query.path(some[i]), expected[first + i]);
      ASSERT_EQ(allRanked(query), expected) << "round " << round << " query \"" << query.text() << "\"";
      // The places given for highlighting hold the words, in order, the last in the last component.
      for (const DailyMatch& m : query.ranked(0, query.count())) {
        const std::string path(query.path(m));
        const std::vector<TextRange> places = query.places(m);
        ASSERT_EQ(places.size(), query.words().size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < places.size(); ++i) {
          // Each place starts at or after the end of the one before, so highlighted ranges never
          // overlap.
          ASSERT_GE(places[i].begin, from);
          ASSERT_EQ(plain::fold(path).substr(places[i].begin, places[i].length), query.words()[i]);
          from = places[i].begin + places[i].length;
        }
        // The empty query has no places, and back() on an empty vector is undefined.
        if (!places.empty()) {
          ASSERT_GE(places.back().begin, plain::split(path).lastBegin);
        }
      }
    }
  }
}

}  // namespace
