// The selection menu: the matches listed below the cursor, each on a row of its own, at most
// 20 rows (fewer where the print area is shorter) of an 80-column window each (the print
// area's width where narrower), one highlighted; Up/Down move and scroll, Home/End go to the
// first and last entry, Page Up/Page Down a page up and down, Left/Right shift the window,
// Enter chooses and Escape gives up. A resized console has the waiting menu drawn again.
#pragma once

#include <optional>

#include "console_terminal.h"
#include "match_collection.h"

namespace picker {

/// Draws the menu and handles keys until Enter or Escape. Gives the chosen slot (Enter) or
/// nothing (Escape, or no console on the input so that no key can come). Leaves the cursor
/// at column 1 of the down marker row (where that row lies inside the print area). Entry
/// bytes are written as cells, so no control byte of a list line moves the cursor.
std::optional<int> runSelectionMenu(console::ConsoleTerminal& terminal, const MatchTable& table);

}  // namespace picker
