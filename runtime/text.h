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

/// c made capital when it is a letter a to z; every other byte unchanged. The one case
/// folding of the programs: upper, the matcher's and that of names compared without regard to
/// case.
constexpr char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// s with the letters a to z made capital (upperByte); every other byte unchanged.
Text upper(const Text& s);

/// Position of the first occurrence of pattern in s at or after start, 0 when there is none.
/// An empty pattern is never found. Exact byte comparison.
int find(int start, const Text& s, const Text& pattern);

/// n copies of the first character of s.
Text repeat(int n, const Text& s);

}  // namespace TextOps
