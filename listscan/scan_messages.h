// What listscan prints: its messages on a stream and the counts they hold.
#pragma once

#include <cstdint>
#include <cstdio>

#include "text.h"

namespace listscan {

/// Writes text to stream at once.
void printTo(std::FILE* stream, const Text& text);

/// n and the noun for it: "1 directory", "2 directories".
Text countOf(std::uint64_t n, const char* one, const char* many);

}  // namespace listscan
