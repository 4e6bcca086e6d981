#include "daily_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace picker {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Pairs of an upper-case letter at an even code point and its lower-case form right after.
bool inEvenPairs(char32_t c) {
  return (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177) || (c >= 0x370 && c <= 0x373) ||
         c == 0x376 || (c >= 0x3D8 && c <= 0x3EF) || (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
         (c >= 0x4D0 && c <= 0x52F);
}

// Pairs of an upper-case letter at an odd code point and its lower-case form right after.
bool inOddPairs(char32_t c) {
  return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE);
}

// The folded form of every code point of two UTF-8 bytes, indexed by code point - 0x80.
const std::array<char16_t, 0x780>& twoByteFolds() {
  static const std::array<char16_t, 0x780> table = [] {
    std::array<char16_t, 0x780> t{};
    for (char32_t c = 0x80; c < 0x800; ++c) t[c - 0x80] = static_cast<char16_t>(foldCodePoint(c));
    return t;
  }();
  return table;
}

}  // namespace

char32_t foldCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1 letters
  if (inEvenPairs(c)) return c | 1;
  if (inOddPairs(c)) return (c & 1) != 0 ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek capitals
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;                // Greek capitals with tonos
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic capitals
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x3FD && c <= 0x3FF) return c - 0x82;
  switch (c) {
    case 0xB5: return 0x3BC;   // micro sign: mu
    case 0x178: return 0xFF;   // Y with diaeresis
    case 0x37F: return 0x3F3;
    case 0x386: return 0x3AC;
    case 0x38C: return 0x3CC;
    case 0x38E: return 0x3CD;
    case 0x38F: return 0x3CE;
    case 0x3C2: return 0x3C3;  // final sigma
    case 0x3CF: return 0x3D7;
    case 0x3D0: return 0x3B2;
    case 0x3D1: return 0x3B8;
    case 0x3D5: return 0x3C6;
    case 0x3D6: return 0x3C0;
    case 0x3F0: return 0x3BA;
    case 0x3F1: return 0x3C1;
    case 0x3F4: return 0x3B8;
    case 0x3F5: return 0x3B5;
    case 0x3F7: return 0x3F8;
    case 0x3F9: return 0x3F2;
    case 0x3FA: return 0x3FB;
    case 0x4C0: return 0x4CF;
    default: return c;
  }
}

void foldText(std::string_view text, std::string& out) {
  const std::array<char16_t, 0x780>& folds = twoByteFolds();
  const std::size_t n = text.size();
  out.resize(n);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  char* d = out.data();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      d[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b);
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      const char16_t f = folds[(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)) - 0x80];
      d[i] = static_cast<char>(0xC0 | (f >> 6));
      d[i + 1] = static_cast<char>(0x80 | (f & 0x3F));
      i += 2;
    } else {
      d[i] = static_cast<char>(b);
      ++i;
    }
  }
}

namespace {

// The number of bytes at the end of query that begin a UTF-8 sequence but are too few for it.
std::size_t incompleteTail(std::string_view query) {
  const auto* s = reinterpret_cast<const unsigned char*>(query.data());
  const std::size_t n = query.size();
  std::size_t lead = n;
  while (lead > 0 && n - lead < 3 && (s[lead - 1] & 0xC0) == 0x80) --lead;
  if (lead == 0) return 0;
  --lead;
  const unsigned char b = s[lead];
  const std::size_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  const std::size_t have = n - lead;
  if (have >= need) return 0;
  if (have >= 2) {
    const unsigned char second = s[lead + 1];
    const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
  }
  return have;
}

}  // namespace

std::vector<std::string> queryWords(std::string_view query) {
  query.remove_suffix(incompleteTail(query));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < query.size()) {
    if (isBlank(query[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < query.size() && !isBlank(query[end])) ++end;
    words.emplace_back();
    foldText(query.substr(i, end - i), words.back());
    i = end;
  }
  return words;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of each byte of word that equals the byte repeated in pattern.
std::uint64_t bytesEqual(std::uint64_t word, std::uint64_t pattern) {
  const std::uint64_t t = word ^ pattern;
  return ~(((t & ~kHighBits) + ~kHighBits) | t) & kHighBits;
}

// The eight bytes at at, the first in the lowest byte.
std::uint64_t eightBytes(const char* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, 8);
  } else {
    for (std::size_t k = 0; k < 8; ++k) word |= std::uint64_t{static_cast<unsigned char>(at[k])} << (8 * k);
  }
  return word;
}

// The high bit of each byte of word that is a separator.
std::uint64_t separatorBytes(std::uint64_t word) {
  return bytesEqual(word, 0x2F2F2F2F2F2F2F2FULL) | bytesEqual(word, 0x5C5C5C5C5C5C5C5CULL);
}

}  // namespace

TextRange lastComponent(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  // Back from the end eight bytes at a time to the last separator.
  std::size_t begin = end;
  for (; begin >= 8; begin -= 8) {
    if (const std::uint64_t separators = separatorBytes(eightBytes(path.data() + begin - 8)); separators != 0) {
      const std::size_t after = begin - 8 + static_cast<std::size_t>(std::bit_width(separators) / 8);
      return {after, end - after};
    }
  }
  while (begin > 0 && !isSeparator(path[begin - 1])) --begin;
  return {begin, end - begin};
}

std::size_t componentCount(std::string_view path) {
  // A component begins at each byte that is no separator and follows one (or the start):
  // eight bytes at a time, the high bit of each byte marking it.
  std::size_t count = 0;
  std::uint64_t separatorBefore = 0x80;  // for the first byte of the next word
  std::size_t i = 0;
  for (; i + 8 <= path.size(); i += 8) {
    const std::uint64_t separators = separatorBytes(eightBytes(path.data() + i));
    const std::uint64_t before = (separators << 8) | separatorBefore;
    // The marked bytes summed: each 0 or 1 once shifted down, added up in the top byte.
    count += static_cast<std::size_t>((((~separators & kHighBits & before) >> 7) * 0x0101010101010101ULL) >> 56);
    separatorBefore = separators >> 56;
  }
  bool inComponent = separatorBefore == 0;
  for (; i < path.size(); ++i) {
    const bool separator = isSeparator(path[i]);
    if (!separator && !inComponent) ++count;
    inComponent = !separator;
  }
  return count;
}

WordsMatcher::WordsMatcher(std::vector<std::string> words) : words_(std::move(words)) {
  if (!words_.empty()) {
    const char first = words_.back()[0];
    firstByte_[0] = first;
    firstByte_[1] = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  }
  for (const std::string& word : words_) {
    if (!joined_.empty()) joined_ += ' ';
    joined_ += word;
  }
}

namespace {

// How many bytes of b the text a starts with.
std::size_t commonLead(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest beginning of word that occurs in text.
std::size_t longestLeadIn(std::string_view text, std::string_view word) {
  std::size_t longest = 0;
  for (std::size_t at = text.find(word[0]); at != std::string_view::npos && longest < word.size();
       at = text.find(word[0], at + 1)) {
    longest = std::max(longest, commonLead(text.substr(at), word));
  }
  return longest;
}

}  // namespace

bool WordsMatcher::fit(std::string_view path, std::size_t atLeast, PathFit& fit) {
  const TextRange last = lastComponent(path);
  const std::string& word = words_.back();
  if (last.length < atLeast) return false;
  const std::string_view raw = path.substr(last.begin, last.length);
  if (raw.find(firstByte_[0]) == std::string_view::npos && raw.find(firstByte_[1]) == std::string_view::npos &&
      static_cast<unsigned char>(word[0]) < 0x80) {
    return false;  // the last word's first letter, in neither case
  }
  foldText(raw, folded_);
  const std::string_view name(folded_);
  fit.longest = longestLeadIn(name, word);
  if (fit.longest < atLeast) return false;
  fit.nameLength = name.size();
  fit.lastWordLead = commonLead(name, word);
  fit.joinedLead = commonLead(name, joined_);
  if (words_.size() == 1) return true;
  foldText(path.substr(0, last.begin + last.length), folded_);
  const std::size_t from = otherWordsEnd(folded_, nullptr);
  if (from == std::string::npos) return false;
  fit.longest = longestLeadIn(std::string_view(folded_).substr(std::max(from, last.begin)), word);
  return fit.longest >= atLeast;
}

NameMatch WordsMatcher::kind(const PathFit& fit, std::size_t length) const {
  const std::size_t joined = joined_.size() - words_.back().size() + length;
  if ((fit.nameLength == length && fit.lastWordLead >= length) || (fit.nameLength == joined && fit.joinedLead >= joined))
    return NameMatch::exact;
  if (fit.lastWordLead >= length || fit.joinedLead >= joined) return NameMatch::prefix;
  return NameMatch::contains;
}

bool WordsMatcher::match(std::string_view path, NameMatch& kind) {
  if (words_.empty()) {
    kind = NameMatch::contains;
    return true;
  }
  PathFit f;
  if (!fit(path, words_.back().size(), f)) return false;
  kind = this->kind(f, words_.back().size());
  return true;
}

std::vector<TextRange> WordsMatcher::places(std::string_view path) {
  std::vector<TextRange> result;
  if (words_.empty()) return result;
  const TextRange last = lastComponent(path);
  foldText(path.substr(0, last.begin + last.length), folded_);
  const std::size_t from = otherWordsEnd(folded_, &result);
  const std::string& word = words_.back();
  const std::size_t at = from == std::string::npos ? from : folded_.find(word, std::max(from, last.begin));
  if (at == std::string::npos) return {};
  result.push_back({at, word.size()});
  return result;
}

std::size_t WordsMatcher::otherWordsEnd(std::string_view folded, std::vector<TextRange>* places) const {
  std::size_t from = 0;
  for (std::size_t i = 0; i + 1 < words_.size(); ++i) {
    const std::size_t at = folded.find(words_[i], from);
    if (at == std::string_view::npos) return at;
    if (places != nullptr) places->push_back({at, words_[i].size()});
    from = at + words_[i].size();
  }
  return from;
}

}  // namespace picker
