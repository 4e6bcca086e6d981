// find against a plain position-by-position scan, for every start position.
// Input: one byte giving the pattern length, then the pattern, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "text.h"

namespace {

int plainFind(int start, const Text& s, const Text& pattern) {
  if (pattern.empty() || start < 1) return 0;
  for (size_t i = static_cast<size_t>(start) - 1; i + pattern.size() <= s.size(); ++i) {
    if (s.compare(i, pattern.size(), pattern) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t patternLength = data[0] % 16;
  if (patternLength > size - 1) patternLength = size - 1;
  Text pattern(reinterpret_cast<const char*>(data + 1), patternLength);
  Text s(reinterpret_cast<const char*>(data + 1 + patternLength), size - 1 - patternLength);
  for (int start = -1; start <= static_cast<int>(s.size()) + 2; ++start) {
    if (TextOps::find(start, s, pattern) != plainFind(start, s, pattern)) std::abort();
  }
  return 0;
}
