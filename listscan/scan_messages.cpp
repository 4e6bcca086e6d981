/*
 * Writes a message to a C stream and flushes it at once, and joins a number with its noun.
 */
#include "scan_messages.h"

#include <string>

namespace listscan {

void printTo(std::FILE* stream, const Text& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

Text countOf(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace listscan
