// The list's bytes on Windows: names in the console's output code page (the OEM code page
// when there is no console), as cmd reads the list and the jump script.
#pragma once

#include <string>

#include "text.h"

namespace listscan {

/// The code page of the list's bytes.
unsigned listCodePage();

/// The list's bytes for a UTF-16 name; false when the code page cannot spell it exactly
/// (no best-fit character, no default character: the bytes must give the name back).
bool toListBytes(const std::wstring& wide, Text& bytes);

/// The UTF-16 form of the list's bytes.
std::wstring fromListBytes(const Text& bytes);

}  // namespace listscan
