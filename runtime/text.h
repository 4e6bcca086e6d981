// Text values and the text operations, with positions counted from 1.
//
// A Text is an owned byte string with an explicit length; every byte, NUL and 0x80..0xFF
// included, is an ordinary character of the console's 8-bit code page. Every operation
// defines a result for every argument: an out-of-range request gives the empty text or 0.
#pragma once

#include <string>

using Text = std::string;

namespace TextOps {

/// The number of bytes in s.
int length(const Text& s);

/// Up to count bytes of s from position start; a negative count means to the end.
Text mid(const Text& s, int start, int count);

/// The first n bytes of s.
Text left(const Text& s, int n);

/// The unsigned code of the byte at position pos, 0 when there is none.
int charCode(const Text& s, int pos);

/// s with the letters a to z made capital; every other byte unchanged.
Text upper(const Text& s);

/// Position of the first occurrence of pattern in s at or after start, 0 when there is none.
/// An empty pattern is never found. Exact byte comparison.
int find(int start, const Text& s, const Text& pattern);

/// n copies of the first character of s.
Text repeat(int n, const Text& s);

}  // namespace TextOps
