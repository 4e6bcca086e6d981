// The block matcher gives exactly the matches of the plain loop (readLine, upper, cut, find
// per line; the tests and a fuzz target hold it to that) in layers. What each buys, on the
// benchmark's list of 1M lines (bench/README.md; medians, a term found nowhere / a term found
// in middle components of a quarter of the lines; the plain loop takes 139 / 143 ms):
//   - blocks: lines are searched in place in the read buffer, the term looked for in the
//     whole block rather than line by line, bytes folded as they are compared; only an
//     occurrence is followed to its line's end, and only a stored line is cut or copied.
//     With a byte-at-a-time filter: 25 / 42 ms, 5.6x / 3.4x the plain loop;
//   - candidates eight places at a time, two bytes of the term tested with plain 64-bit
//     words (any processor): 13 / 15.4 ms, 1.9x / 2.7x more;
//   - candidates sixteen places at a time with SSE2 where the processor has it (every x86-64
//     one), a candidate that a separator follows passed over without leaving the loop:
//     6.2 / 7.4 ms, 2.1x more, 1.6x / 1.9x the time of cat.

#include "block_matcher.h"

#include <bit>
#include <cstring>

#include "system_platform.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define DIRPICK_HAVE_SSE2 1
#else
#define DIRPICK_HAVE_SSE2 0
#endif

namespace picker {

namespace {

constexpr std::size_t kNoCandidate = static_cast<std::size_t>(-1);
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

std::uint64_t load(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte that is zero, exactly (no borrow into the next byte).
std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// A byte of the term as a word of eight, with the mask that folds a to z onto it: for a
// capital letter bit 5 is cleared (only the letter's two cases then give it), for any other
// byte nothing is.
void prepareByte(unsigned char b, std::uint64_t& word, std::uint64_t& mask) {
  const bool letter = b >= 'A' && b <= 'Z';
  word = kOnes * b;
  mask = kOnes * (letter ? 0xDFu : 0xFFu);
}

}  // namespace

BlockMatcher::BlockMatcher(MatchTable& table, const Text& term) : table_(table), term_(term) {
  for (int c = 0; c < 256; ++c) {
    fold_[c] = static_cast<unsigned char>(TextOps::upperByte(static_cast<char>(c)));
    separator_[c] = platform::isComponentSeparator(static_cast<unsigned char>(c));
    stop_[c] = separator_[c] || c == '\n';
  }
  // No line holds an LF, and a last component holds no separator.
  for (const char c : term_) {
    if (c == '\n' || separator_[static_cast<unsigned char>(c)]) neverFound_ = true;
  }
  chooseFilterBytes();
}

// An empty term is never found; a full table has the sentinel, which is never found.
bool BlockMatcher::canMatch() const { return !term_.empty() && table_.matchCount < kMaxMatches && !neverFound_; }

// Takes a line when an occurrence of the term has no separator behind it before the line
// end, which puts it in the last component. Most lines hold no candidate and are passed over
// many bytes at a time.
void BlockMatcher::lines(const char* data, std::size_t size) {
  if (!canMatch()) return;
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  const std::size_t m = term_.size();
  std::size_t at = 0;
  while (at + m <= size) {
    const std::size_t hit = nextCandidate(s, size, at);
    if (hit == kNoCandidate) return;
    if (!occursAt(s + hit)) {
      at = hit + 1;
      continue;
    }
    // Behind the occurrence: a separator first puts it in a middle component, the line feed
    // first in the last one.
    const unsigned char* lineFeed = s + hit + m;
    while (!stop_[*lineFeed]) ++lineFeed;
    if (*lineFeed != '\n') {
      at = static_cast<std::size_t>(lineFeed - s) + 1;
      continue;
    }
    const auto* lineEnd = reinterpret_cast<const unsigned char*>(
        LineBlockVisitor::contentEnd(data, reinterpret_cast<const char*>(lineFeed)));
    if (lineEnd < s + hit + m) {  // the occurrence ends with the CR that leaves the line
      at = hit + 1;
      continue;
    }
    const unsigned char* line = s + hit;
    while (line > s && line[-1] != '\n') --line;
    if (store(reinterpret_cast<const char*>(line), reinterpret_cast<const char*>(lineEnd))) return;
    at = static_cast<std::size_t>(lineFeed - s) + 1;
  }
}

void BlockMatcher::partOfLongLine(const char* data, std::size_t size) {
  if (canMatch()) followComponent(data, size);
}

bool BlockMatcher::endOfLongLine(const char* data, std::size_t size) {
  bool found = false;
  if (canMatch()) {
    followComponent(data, static_cast<std::size_t>(contentEnd(data, data + size - 1) - data));
    found = foundInComponent_;
  }
  foundInComponent_ = false;
  componentTail_.clear();
  return found;
}

// Follows a long line's last component over the next bytes of the line: only what follows
// their last separator can belong to it.
void BlockMatcher::followComponent(const char* data, std::size_t size) {
  const char* from = data + size;
  while (from > data && !separator_[static_cast<unsigned char>(from[-1])]) --from;
  if (from > data) {
    foundInComponent_ = false;
    componentTail_.clear();
  }
  const auto count = static_cast<std::size_t>(data + size - from);
  const std::size_t keep = term_.size() - 1;
  if (!foundInComponent_) {
    // An occurrence that begins in the tail ends within the first keep bytes that follow it.
    const std::size_t tailSize = componentTail_.size();
    componentTail_.append(from, count < keep ? count : keep);
    foundInComponent_ = occursIn(componentTail_.data(), componentTail_.size()) || occursIn(from, count);
    componentTail_.resize(tailSize);
  }
  if (count >= keep) {
    componentTail_.assign(from + count - keep, keep);
  } else {
    componentTail_.append(from, count);
    if (componentTail_.size() > keep) componentTail_.erase(0, componentTail_.size() - keep);
  }
}

// The first position from at where the term's two filter bytes both fit (folded),
// kNoCandidate when there is none before the end.
std::size_t BlockMatcher::nextCandidate(const unsigned char* s, std::size_t size, std::size_t at) const {
  const std::size_t last = term_.size() - 1;
#if DIRPICK_HAVE_SSE2
  {
    const __m128i firstMask = _mm_set1_epi8(static_cast<char>(firstMask_ & 0xFF));
    const __m128i firstByte = _mm_set1_epi8(static_cast<char>(firstByte_));
    const __m128i secondMask = _mm_set1_epi8(static_cast<char>(secondMask_ & 0xFF));
    const __m128i secondByte = _mm_set1_epi8(static_cast<char>(secondByte_));
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i otherSeparator = _mm_set1_epi8(separator_[static_cast<unsigned char>('/')] ? '/' : '\\');
    const std::size_t m = term_.size();
    while (at + m + 16 <= size) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + first_));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + second_));
      const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, firstMask), firstByte),
                                         _mm_cmpeq_epi8(_mm_and_si128(b, secondMask), secondByte));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
      if (mask != 0) {
        // A place where a separator follows the term is a middle component's: passed over.
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m));
        mask &= ~static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(after, backslash), _mm_cmpeq_epi8(after, otherSeparator))));
        if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
      }
      at += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (at + last + 8 <= size) {
      const std::uint64_t mask = zeroBytes((load(s + at + first_) & firstMask_) ^ firstWord_) &
                                 zeroBytes((load(s + at + second_) & secondMask_) ^ secondWord_);
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
      at += 8;
    }
  }
  for (; at + last < size; ++at) {
    if (fold_[s[at + first_]] == firstByte_ && fold_[s[at + second_]] == secondByte_) return at;
  }
  return kNoCandidate;
}

// Two positions of the term whose bytes are seldom in paths (by a rough ranking of how common
// bytes are in them), different bytes where the term has two, so that few places of a block
// pass the filter.
void BlockMatcher::chooseFilterBytes() {
  static const char kCommon[] = "\\EAOR ITNSLCDPMUGFBHYW.K0V12_-XJ3Q5Z4()6789";
  auto rarity = [](unsigned char b) {
    const char* at = std::strchr(kCommon, b);
    return (at == nullptr || b == 0) ? 100 : static_cast<int>(at - kCommon);
  };
  const std::size_t m = term_.size();
  if (m == 0) return;
  auto byteAt = [this](std::size_t i) { return static_cast<unsigned char>(term_[i]); };
  first_ = 0;
  for (std::size_t i = 1; i < m; ++i) {
    if (rarity(byteAt(i)) > rarity(byteAt(first_))) first_ = i;
  }
  // A byte other than the first's counts before any rarity.
  auto score = [&](std::size_t i) { return rarity(byteAt(i)) + (byteAt(i) != byteAt(first_) ? 1000 : 0); };
  second_ = first_;
  for (std::size_t i = 0; i < m; ++i) {
    if (i != first_ && (second_ == first_ || score(i) > score(second_))) second_ = i;
  }
  firstByte_ = byteAt(first_);
  secondByte_ = byteAt(second_);
  prepareByte(firstByte_, firstWord_, firstMask_);
  prepareByte(secondByte_, secondWord_, secondMask_);
}

bool BlockMatcher::occursAt(const unsigned char* p) const {
  const auto* t = reinterpret_cast<const unsigned char*>(term_.data());
  for (std::size_t k = 0; k < term_.size(); ++k) {
    if (fold_[p[k]] != t[k]) return false;
  }
  return true;
}

// Stores a matching line; true when the table is now full.
bool BlockMatcher::store(const char* line, const char* lineEnd) {
  table_.slots[static_cast<std::size_t>(table_.matchCount)].assign(line, static_cast<std::size_t>(lineEnd - line));
  return ++table_.matchCount >= kMaxMatches;
}

// Whether the term occurs in [begin, begin + size), folded.
bool BlockMatcher::occursIn(const char* begin, std::size_t size) const {
  const auto* s = reinterpret_cast<const unsigned char*>(begin);
  for (std::size_t at = 0; at + term_.size() <= size;) {
    const std::size_t hit = nextCandidate(s, size, at);
    if (hit == kNoCandidate) return false;
    if (occursAt(s + hit)) return true;
    at = hit + 1;
  }
  return false;
}

}  // namespace picker
