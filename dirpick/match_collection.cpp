#include "match_collection.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define DIRPICK_HAVE_SSE2 1
#else
#define DIRPICK_HAVE_SSE2 0
#endif

namespace picker {

namespace {

constexpr int kActiveListNumber = 1;

void clearTable(MatchTable& table) {
  table.matchCount = 0;
  for (Text& slot : table.slots) slot.clear();
}

Text activeListPath(SystemServices& services) { return services.environment("temp") + kActiveListName; }

// The per-line steps of the read loop over whole blocks of lines, done in place: bytes are
// folded to upper case as they are compared, and a line is copied only when it is stored.
class BlockMatcher final : public LineBlockVisitor {
 public:
  BlockMatcher(MatchTable& table, const Text& term) : table_(table), term_(term) {
    for (int c = 0; c < 256; ++c) {
      fold_[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 0x20 : c);
      separator_[c] = platform::isComponentSeparator(static_cast<unsigned char>(c));
      stop_[c] = separator_[c] || c == '\n';
    }
    for (const char c : term_) {
      const auto b = static_cast<unsigned char>(c);
      // No line holds an LF, and a last component holds no separator.
      if (b == '\n' || separator_[b]) neverFound_ = true;
      if (b == '\r') hasCr_ = true;
    }
    chooseFilterBytes();
  }

  void lines(const char* data, std::size_t size) override {
    if (!canMatch()) return;
    if (hasCr_) {
      lineByLine(data, size);
    } else {
      byOccurrence(data, size);
    }
  }

  void partOfLongLine(const char*, std::size_t) override {}
  bool endOfLongLine(const char*, std::size_t) override { return canMatch(); }

 private:
  // An empty term is never found; a full table has the sentinel, which is never found.
  bool canMatch() const { return !term_.empty() && table_.matchCount < kMaxMatches && !neverFound_; }

  // Per line: cut at the last separator, search the component.
  void lineByLine(const char* data, std::size_t size) {
    const char* line = data;
    const char* const blockEnd = data + size;
    while (line < blockEnd) {
      const auto* lineFeed = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(blockEnd - line)));
      const char* lineEnd = lineFeed;
      if (lineEnd > line && lineEnd[-1] == '\r') --lineEnd;
      const char* component = lineEnd;
      while (component > line && !separator_[static_cast<unsigned char>(component[-1])]) --component;
      if (contains(component, lineEnd) && store(line, lineEnd)) return;
      line = lineFeed + 1;
    }
  }

  // For a term without CR, LF or separator: find its occurrences in the block (folded), and
  // take a line when an occurrence has no separator behind it before the line end, which
  // puts it in the last component. Most lines hold no occurrence and are passed over
  // sixteen or eight bytes at a time.
  void byOccurrence(const char* data, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    const std::size_t m = term_.size();
    std::size_t at = 0;
    while (at + m <= size) {
      std::size_t hit = nextCandidate(s, size, at);
      if (hit == kNone) return;
      if (!occursAt(s + hit)) {
        at = hit + 1;
        continue;
      }
      // Behind the occurrence: a separator first puts it in a middle component, the line
      // feed first in the last one.
      const unsigned char* lineFeed = s + hit + m;
      while (!stop_[*lineFeed]) ++lineFeed;
      if (*lineFeed != '\n') {
        at = static_cast<std::size_t>(lineFeed - s) + 1;
        continue;
      }
      const unsigned char* lineEnd = lineFeed;
      if (lineEnd[-1] == '\r') --lineEnd;
      const unsigned char* line = s + hit;
      while (line > s && line[-1] != '\n') --line;
      if (store(reinterpret_cast<const char*>(line), reinterpret_cast<const char*>(lineEnd))) return;
      at = static_cast<std::size_t>(lineFeed - s) + 1;
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

  static std::uint64_t load(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // The high bit of each byte that is zero, exactly (no borrow into the next byte).
  static std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

  // The first position from at where the term's two filter bytes both fit (folded),
  // kNone when there is none before the end.
  std::size_t nextCandidate(const unsigned char* s, std::size_t size, std::size_t at) const {
    const std::size_t last = term_.size() - 1;
#if DIRPICK_HAVE_SSE2
    // Sixteen places at a time where the processor has SSE2 (every x86-64 one).
    {
      const __m128i firstMask = _mm_set1_epi8(static_cast<char>(firstMask_ & 0xFF));
      const __m128i firstByte = _mm_set1_epi8(static_cast<char>(firstByte_));
      const __m128i secondMask = _mm_set1_epi8(static_cast<char>(secondMask_ & 0xFF));
      const __m128i secondByte = _mm_set1_epi8(static_cast<char>(secondByte_));
      while (at + last + 16 <= size) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + first_));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + second_));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, firstMask), firstByte),
                                           _mm_cmpeq_epi8(_mm_and_si128(b, secondMask), secondByte));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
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
    return kNone;
  }

  // Two positions of the term whose bytes are seldom in paths (by a rough ranking of how
  // common bytes are in them), different bytes where the term has two, so that few places
  // of a block pass the filter.
  void chooseFilterBytes() {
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
    second_ = first_;
    for (std::size_t i = 0; i < m; ++i) {
      if (i == first_) continue;
      const bool differs = byteAt(i) != byteAt(first_);
      const bool bestDiffers = second_ != first_ && byteAt(second_) != byteAt(first_);
      if (second_ == first_ || (differs && !bestDiffers) ||
          (differs == bestDiffers && rarity(byteAt(i)) > rarity(byteAt(second_)))) {
        second_ = i;
      }
    }
    firstByte_ = byteAt(first_);
    secondByte_ = byteAt(second_);
    prepareByte(firstByte_, firstWord_, firstMask_);
    prepareByte(secondByte_, secondWord_, secondMask_);
  }

  bool occursAt(const unsigned char* p) const {
    const auto* t = reinterpret_cast<const unsigned char*>(term_.data());
    for (std::size_t k = 0; k < term_.size(); ++k) {
      if (fold_[p[k]] != t[k]) return false;
    }
    return true;
  }

  // Stores a matching line; true when the table is now full.
  bool store(const char* line, const char* lineEnd) {
    table_.slots[static_cast<std::size_t>(table_.matchCount)].assign(line, static_cast<std::size_t>(lineEnd - line));
    return ++table_.matchCount >= kMaxMatches;
  }

  // A byte of the term as a word of eight, with the mask that folds a to z onto it: for a
  // capital letter bit 5 is cleared (only the letter's two cases then give it), for any
  // other byte nothing is.
  void prepareByte(unsigned char b, std::uint64_t& word, std::uint64_t& mask) const {
    const bool letter = b >= 'A' && b <= 'Z';
    word = kOnes * b;
    mask = kOnes * (letter ? 0xDFu : 0xFFu);
  }

  // Components longer than this are upper-cased into a scratch text and searched with find,
  // whose worst case stays linear.
  static constexpr std::size_t kShortComponent = 1024;

  bool contains(const char* begin, const char* end) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    const std::size_t m = term_.size();
    if (m > n) return false;
    if (n > kShortComponent) {
      scratch_.assign(begin, n);
      for (char& c : scratch_) c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
      return TextOps::find(1, scratch_, term_) > 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(begin);
    const auto* t = reinterpret_cast<const unsigned char*>(term_.data());
    for (std::size_t at = 0; at + m <= n; ++at) {
      if (fold_[s[at]] != t[0]) continue;
      std::size_t k = 1;
      while (k < m && fold_[s[at + k]] == t[k]) ++k;
      if (k == m) return true;
    }
    return false;
  }

  MatchTable& table_;
  const Text& term_;
  unsigned char fold_[256];
  bool separator_[256];
  bool stop_[256];  // a separator or LF
  bool neverFound_ = false;
  bool hasCr_ = false;
  std::size_t first_ = 0;  // the filter bytes' positions in the term
  std::size_t second_ = 0;
  unsigned char firstByte_ = 0;
  unsigned char secondByte_ = 0;
  std::uint64_t firstWord_ = 0, firstMask_ = 0, secondWord_ = 0, secondMask_ = 0;
  Text scratch_;
};

}  // namespace

Text lastComponent(const Text& line) {
  for (int position = TextOps::length(line); position > 0; --position) {
    if (platform::isComponentSeparator(static_cast<unsigned char>(TextOps::charCode(line, position)))) {
      return TextOps::mid(line, position + 1, -1);
    }
  }
  return line;
}

void collectMatches(SystemServices& services, MatchTable& table) {
  clearTable(table);
  const Text searchTerm = TextOps::upper(services.commandTail());
  services.openInput(activeListPath(services), kActiveListNumber);
  BlockMatcher matcher(table, searchTerm);
  // Reads the whole file, also after the table is full.
  services.scanLines(kActiveListNumber, matcher);
  services.close(kActiveListNumber);
}

void collectMatchesLineByLine(SystemServices& services, MatchTable& table) {
  clearTable(table);
  Text searchTerm = TextOps::upper(services.commandTail());
  services.openInput(activeListPath(services), kActiveListNumber);
  Text line;
  while (!services.atEnd(kActiveListNumber)) {
    services.readLine(kActiveListNumber, line);
    const Text component = lastComponent(TextOps::upper(line));
    if (TextOps::find(1, component, searchTerm) > 0) {
      table.slots[static_cast<std::size_t>(table.matchCount)] = line;
      ++table.matchCount;
    }
    if (table.matchCount > kMaxMatches - 1) searchTerm = kSentinel;
  }
  services.close(kActiveListNumber);
}

}  // namespace picker
