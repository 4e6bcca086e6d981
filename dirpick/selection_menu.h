// The selection menu: the matches listed below the cursor, at most 20 rows of an 80-column
// window each, one highlighted; Up/Down move and scroll, Left/Right shift the window,
// Enter chooses and Escape gives up.
#pragma once

#include <optional>

#include "console_terminal.h"
#include "match_collection.h"

namespace picker {

/// Draws the menu and handles keys until Enter or Escape. Gives the chosen slot (Enter) or
/// nothing (Escape, or no console on the input so that no key can come). Leaves the cursor
/// at column 1 of the down marker row.
std::optional<int> runSelectionMenu(console::ConsoleTerminal& terminal, const MatchTable& table);

}  // namespace picker
