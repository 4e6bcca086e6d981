// The key-code probe's platform side: where the input of one key press comes from.
#pragma once

#include <string>
#include <vector>

#include "console_api.h"

namespace key_probe {

/// The input of one key press: the bytes the terminal sent (none on Windows, whose console
/// reports key events) and the key events they make.
struct KeyInput {
  std::string bytes;
  std::vector<console::InputRecord> events;
};

/// Readies the terminal for single keys; false when the input is no terminal or console.
bool start();
/// Waits for the next key press and gives its input; false when no key can come any more.
bool next(KeyInput& input);
/// Puts the terminal back.
void finish();

}  // namespace key_probe
