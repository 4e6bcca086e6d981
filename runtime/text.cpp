#include "text.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace TextOps {

namespace {

// Texts longer than an int can count are cut to what an int can count, so every
// position handed out fits the int interfaces.
int clampedLength(const Text& s) {
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  return s.size() > kMax ? std::numeric_limits<int>::max() : static_cast<int>(s.size());
}

// Builds a Text from bytes; the empty text when memory cannot be had.
Text makeText(const char* data, std::size_t count) {
  try {
    return Text(data, count);
  } catch (...) {
    return Text();
  }
}

// Tables kept on the stack up to this pattern length; longer patterns take them from the heap.
constexpr int kStackPattern = 64;

// Boyer-Moore over s[from, n) for p[0, m), 2 <= m <= n - from. goodSuffix has m + 1
// entries, border m + 1 entries of scratch. Returns the 0-based index or -1.
int boyerMoore(const unsigned char* s, int n, int from, const unsigned char* p, int m,
               int* goodSuffix, int* border) {
  // Last 0-based index of each byte value in the pattern, -1 when absent.
  int lastIndex[256];
  for (int& v : lastIndex) v = -1;
  for (int i = 0; i < m; ++i) lastIndex[p[i]] = i;

  // Strong good-suffix rule, built from the borders of the pattern's suffixes.
  for (int i = 0; i <= m; ++i) goodSuffix[i] = 0;
  int i = m;
  int j = m + 1;
  border[i] = j;
  while (i > 0) {
    while (j <= m && p[i - 1] != p[j - 1]) {
      if (goodSuffix[j] == 0) goodSuffix[j] = j - i;
      j = border[j];
    }
    --i;
    --j;
    border[i] = j;
  }
  // Second case: only a part of the matched suffix recurs, as a prefix of the pattern.
  j = border[0];
  for (i = 0; i <= m; ++i) {
    if (goodSuffix[i] == 0) goodSuffix[i] = j;
    if (i == j) j = border[j];
  }

  int at = from;
  while (at <= n - m) {
    int k = m - 1;
    while (k >= 0 && p[k] == s[at + k]) --k;
    if (k < 0) return at;
    const int badShift = k - lastIndex[s[at + k]];
    const int goodShift = goodSuffix[k + 1];
    at += badShift > goodShift ? badShift : goodShift;
  }
  return -1;
}

}  // namespace

int length(const Text& s) { return clampedLength(s); }

Text mid(const Text& s, int start, int count) {
  const int n = clampedLength(s);
  if (n == 0 || start < 1 || start > n || count == 0) return Text();
  if (count < 0) count = n;
  if (count > n - start + 1) count = n - start + 1;
  return makeText(s.data() + (start - 1), static_cast<std::size_t>(count));
}

Text left(const Text& s, int n) {
  const int len = clampedLength(s);
  if (len == 0 || n <= 0) return Text();
  if (n >= len) return makeText(s.data(), static_cast<std::size_t>(len));
  return makeText(s.data(), static_cast<std::size_t>(n));
}

int charCode(const Text& s, int pos) {
  const int n = clampedLength(s);
  if (n == 0 || pos < 1 || pos > n) return 0;
  return static_cast<unsigned char>(s[static_cast<std::size_t>(pos - 1)]);
}

Text upper(const Text& s) {
  Text result = makeText(s.data(), s.size());
  if (result.size() != s.size()) return Text();
  for (char& c : result) c = upperByte(c);
  return result;
}

int find(int start, const Text& s, const Text& pattern) {
  const int n = clampedLength(s);
  const int m = clampedLength(pattern);
  if (n == 0 || m == 0 || start < 1 || start > n || m > n) return 0;
  const auto* text = reinterpret_cast<const unsigned char*>(s.data());
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern.data());
  const int from = start - 1;

  if (m == 1) {
    const void* hit = std::memchr(text + from, pat[0], static_cast<std::size_t>(n - from));
    return hit == nullptr ? 0 : static_cast<int>(static_cast<const unsigned char*>(hit) - text) + 1;
  }
  if (m > n - from) return 0;

  int index;
  if (m <= kStackPattern) {
    int goodSuffix[kStackPattern + 1];
    int border[kStackPattern + 1];
    index = boyerMoore(text, n, from, pat, m, goodSuffix, border);
  } else {
    std::unique_ptr<int[]> tables(new (std::nothrow) int[2 * (static_cast<std::size_t>(m) + 1)]);
    if (!tables) return 0;
    index = boyerMoore(text, n, from, pat, m, tables.get(), tables.get() + m + 1);
  }
  return index < 0 ? 0 : index + 1;
}

Text repeat(int n, const Text& s) {
  if (n <= 0 || s.empty()) return Text();
  try {
    return Text(static_cast<std::size_t>(n), s[0]);
  } catch (...) {
    return Text();
  }
}

}  // namespace TextOps
