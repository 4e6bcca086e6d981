/*
 * Checks the text operations at their edges: fixed tables pin down the results for out-of-range
 * positions, negative counts, empty texts and bytes above 0x7F. The search is tested twice, by a
 * table of chosen cases and then against plainFind, a slow scan simple enough to check by eye,
 * over random, periodic and long inputs. The generators have fixed seeds, so a failing round comes
 * up again when the same build is rerun.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace TextOps;

// The definition that find must agree with: every position from start, left to right.
int plainFind(int start, const Text& s, const Text& pattern) {
  const int n = static_cast<int>(s.size());
  const int m = static_cast<int>(pattern.size());
  // Without the test of m, an empty pattern would compare equal at once and give start instead of
  // 0. The test of start comes before the subtraction below, so the index never goes negative.
  if (n == 0 || m == 0 || start < 1 || start > n || m > n) return 0;
  // For start 2 in "ABAB" and the pattern "AB", index 1 holds "BA" and fails, index 2 matches, and
  // the result is 2 + 1 = 3.
  for (int at = start - 1; at + m <= n; ++at) {
    if (s.compare(static_cast<size_t>(at), static_cast<size_t>(m), pattern) == 0) return at + 1;
  }
  return 0;
}

TEST(TextOps, Length) {
  EXPECT_EQ(length(""), 0);
  EXPECT_EQ(length("abc"), 3);
  // The explicit length keeps the bytes after the NUL; built from the bare literal, the text would
  // end after "a".
  EXPECT_EQ(length(Text("a\0b", 3)), 3);
}

struct MidCase {
  Text s;
  int start;
  int count;
  Text expected;
};

TEST(TextOps, MidEdgeRules) {
  // A negative count means "to the end" only once start is valid, so start 4 in "abc" gives the
  // empty text even with -1. A start below 1 is not moved up to 1 either. The count 2147483647
  // catches an end computed as start + count in int, which would overflow.
  const std::vector<MidCase> cases = {
      {"abc", 0, 1, ""},    {"abc", 4, 1, ""},    {"abc", 2, 0, ""},     {"abc", 2, -1, "bc"},
      {"abc", 2, 5, "bc"},  {"abc", 3, 1, "c"},   {"abc", 1, -7, "abc"}, {"abc", -3, 2, ""},
      {"abc", 1, 3, "abc"}, {"abc", 4, -1, ""},   {"", 1, 1, ""},        {"", 0, -1, ""},
      {"", 1, -1, ""},      {"abc", 2, 2147483647, "bc"},
      {"abc", 2147483647, 1, ""},
      {"d:\\src\\", 8, -1, ""},  // cut after a trailing backslash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mid(c.s, c.start, c.count), c.expected)
        << "mid(" << c.s << ", " << c.start << ", " << c.count << ")";
  }
}

TEST(TextOps, LeftEdgeRules) {
  const std::vector<std::pair<int, Text>> cases = {
      {0, ""}, {-1, ""}, {1, "a"}, {2, "ab"}, {3, "abc"}, {5, "abc"}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(left("abc", n), expected) << n;
  EXPECT_EQ(left("", 3), "");
}

TEST(TextOps, CharCodeEdgeRules) {
  EXPECT_EQ(charCode("abc", 0), 0);
  EXPECT_EQ(charCode("abc", 4), 0);
  EXPECT_EQ(charCode("abc", -1), 0);
  EXPECT_EQ(charCode("abc", 1), 97);
  EXPECT_EQ(charCode("abc", 3), 99);
  EXPECT_EQ(charCode("", 1), 0);
  // Where char is signed this byte is -23, so the code has to pass through unsigned char to come
  // out as 233.
  EXPECT_EQ(charCode("\xE9", 1), 233);
  EXPECT_EQ(charCode("\xFF", 1), 255);
  // A NUL byte gives 0, the same answer as a position outside the text; a caller that must tell
  // them apart has to compare the position with the length.
  EXPECT_EQ(charCode(Text("\0", 1), 1), 0);
}

TEST(TextOps, UpperFoldsOnlyAsciiLetters) {
  EXPECT_EQ(upper("c:\\program files\\x"), "C:\\PROGRAM FILES\\X");
  EXPECT_EQ(upper(""), "");
  Text all;
  // Each byte stands at the index equal to its value, so the loop below notices a wrong folding as
  // well as a byte that moved. The neighbours of the letters, such as '`' and '{', and the bytes
  // from 0x80 up must come back unchanged.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const Text up = upper(all);
  ASSERT_EQ(up.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const int expected = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
    EXPECT_EQ(static_cast<unsigned char>(up[static_cast<size_t>(b)]), expected) << b;
  }
}

struct FindCase {
  int start;
  Text s;
  Text pattern;
  int expected;
};

TEST(TextOps, FindEdgeRules) {
  // Several cases have a match that begins inside a failed partial one. In "ABCABCABD" the pattern
  // "ABCABD" agrees for five bytes at position 1 and then fails, yet the match starts at 4; a
  // search that skips the whole compared stretch would miss it.
  const std::vector<FindCase> cases = {
      {1, "ABC", "", 0},       {0, "ABC", "A", 0},      {4, "ABC", "C", 0},
      {1, "ABC", "b", 0},      {1, "", "A", 0},         {1, "AB", "ABC", 0},
      {1, "ABAB", "AB", 1},    {2, "ABAB", "AB", 3},    {3, "ABCD", "BCD", 0},
      {2, "ABCD", "BCD", 2},   {-5, "ABC", "B", 0},     {3, "ABC", "C", 3},
      {1, "ABC", "ABC", 1},    {1, "AAAB", "AAB", 2},   {1, "ABCABXABCABD", "ABCABD", 7},
      {1, "ABCABCABD", "ABCABD", 4},
      {1, "MY DOCS", "DOCS", 4}, {1, "NEW  PROJ", "NEW PROJ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.start, c.s, c.pattern), c.expected)
        << "find(" << c.start << ", " << c.s << ", " << c.pattern << ")";
  }
}

TEST(TextOps, FindAgreesWithPlainScanOnRandomAndAdversarialStrings) {
  std::mt19937 rng(20240611);
  // Small alphabets make periodic texts and many near-matches; 0x00 and 0xFF are among the bytes.
  const std::vector<Text> alphabets = {Text("ab"), Text("\x00\xFF", 2), Text("a\x00", 2),
                                       Text("abc\xFF"), Text("\x00\x01\x80\xFF", 4)};
  auto randomText = [&](const Text& alphabet, int len) {
    Text t;
    for (int i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
    return t;
  };
  int checked = 0;
  for (int round = 0; round < 20000; ++round) {
    // Five alphabets and four kinds of input have no common factor, so all 20 pairs occur, 1000
    // times each. With an even number of alphabets some pairs would never be tried.
    const Text& alphabet = alphabets[static_cast<size_t>(round) % alphabets.size()];
    const int n = static_cast<int>(rng() % 40);
    const int m = 1 + static_cast<int>(rng() % 12);
    Text s = randomText(alphabet, n);
    Text p;
    switch (round % 4) {
      case 0:  // random pattern
        p = randomText(alphabet, m);
        break;
      case 1:  // a piece of the text itself
        // When n is 0 the pattern stays empty, which also tries the rule that an empty pattern is
        // not found. Near the end of the text substr cuts the piece short, so it may have fewer
        // than m bytes.
        if (n > 0) {
          const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
          p = s.substr(static_cast<size_t>(at), static_cast<size_t>(m));
        }
        break;
      case 2: {  // periodic pattern and text
        const Text unit = randomText(alphabet, 1 + static_cast<int>(rng() % 3));
        while (static_cast<int>(p.size()) < m) p += unit;
        Text t;
        while (static_cast<int>(t.size()) < n) t += unit;
        // One byte is overwritten, possibly with the same value, so the repetition usually breaks
        // at a single place. An empty t must be left out, as the remainder by its size would
        // divide by zero.
        if (!t.empty()) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
        s = t;
        break;
      }
      default: {  // long pattern with one difference
        p = randomText(alphabet, m);
        s = randomText(alphabet, n / 3) + p + randomText(alphabet, n / 3);
        // This branch gets the rounds that leave 3 or 7 on division by 8. The former keep the
        // planted pattern whole; the latter flip the lowest bit of one pattern byte, giving a
        // near-match that differs in one place.
        if (round % 8 == 7) p[rng() % p.size()] ^= 1;
        break;
      }
    }
    // The starts run past both ends, from -1 to one beyond the last byte, so the out-of-range rule
    // is compared too.
    for (int start = -1; start <= static_cast<int>(s.size()) + 1; ++start) {
      ASSERT_EQ(find(start, s, p), plainFind(start, s, p))
          << "round " << round << " start " << start;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(TextOps, FindWithLongPatternsUsesTheSameRule) {
  // Patterns past the length that fits the tables on the stack.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int m = 60 + static_cast<int>(rng() % 200);
    Text unit = (round % 2) ? Text("ab") : Text("aab");
    Text p;
    while (static_cast<int>(p.size()) < m) p += unit;
    Text s;
    while (s.size() < p.size() * 3) s += unit;
    s[rng() % s.size()] = 'x';
    // The last two starts lie around the final place where the pattern fits. With 60 bytes in a
    // text of 180 they are 120 and 121, and from 121 a single candidate is left, ending on the
    // last byte.
    for (int start : {1, 2, 3, 50, static_cast<int>(s.size() - p.size()), static_cast<int>(s.size() - p.size()) + 1}) {
      ASSERT_EQ(find(start, s, p), plainFind(start, s, p)) << round << " " << start;
    }
  }
}

TEST(TextOps, Repeat) {
  EXPECT_EQ(repeat(0, "x"), "");
  EXPECT_EQ(repeat(-2, "x"), "");
  EXPECT_EQ(repeat(3, ""), "");
  EXPECT_EQ(repeat(3, "xy"), "xxx");
  EXPECT_EQ(repeat(2, Text("\0z", 2)), Text("\0\0", 2));
}

TEST(TextOps, EqualityAndConcatenation) {
  EXPECT_EQ(Text(), Text(""));
  EXPECT_NE(Text("a"), Text(""));
  EXPECT_NE(Text("a"), Text("A"));
  EXPECT_NE(Text("a"), Text("a\0", 2));
  EXPECT_EQ(Text("ab") + Text(""), "ab");
  EXPECT_EQ(Text("") + Text(""), "");
  EXPECT_LT(Text("\x7F"), Text("\x80"));  // order is by unsigned byte
  EXPECT_LT(Text("ab"), Text("abc"));
}

}  // namespace
