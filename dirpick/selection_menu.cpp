#include "selection_menu.h"

#include <algorithm>

#include "keys.h"

namespace picker {

namespace {

using console::ConsoleTerminal;

constexpr int kMaxWindowWidth = 80;
constexpr int kMaxVisibleRows = 20;
constexpr int kNormal = 7;
constexpr int kHighlight = 10;
constexpr int kBlack = 0;

using keys::KeyName;
using keys::TypedKey;

// A key on the input ends the wait at once; the timeout only bounds how late a key that the
// control handler queues (which wakes no wait on the input) is seen.
constexpr int kWaitMs = 200;

const Text kUpMarker(1, static_cast<char>(30));
const Text kDownMarker(1, static_cast<char>(31));
const Text kBlank = " ";

struct MenuState {
  int matchCount = 0;
  int visibleRows = 0;
  int lastRow = 0;
  int firstRow = 0;
  int selectedRow = 0;
  int scrollOffset = 0;
  int columnOffset = 1;
  int windowWidth = kMaxWindowWidth;  // characters of an entry's window
  int rowWidth = kMaxWindowWidth;     // W, the print area's width
  int areaRows = 0;                   // H of the print area the layout was made for
  bool console = true;                // the output is a console: rows outside it are skipped

  int selectedSlot() const { return selectedRow - firstRow + scrollOffset; }
  /// A row the menu may draw on. Without a console nothing is placed and every print goes
  /// out as bytes, so every row counts.
  bool onScreen(int row) const { return !console || (row >= 1 && row <= areaRows); }
};

/// The entry rows for a print area of areaRows rows: at most 20, and room left for both
/// markers where the area is shorter, but at least 1.
int visibleRowsFor(int matchCount, int areaRows) {
  return std::min({matchCount, kMaxVisibleRows, std::max(1, areaRows - 2)});
}

int windowWidthFor(int columns) { return std::min(kMaxWindowWidth, std::max(1, columns)); }

const Text& slotText(const MatchTable& table, int slot) {
  static const Text kEmpty;
  if (slot < 0 || slot >= static_cast<int>(table.slots.size())) return kEmpty;
  return table.slots[static_cast<size_t>(slot)];
}

Text entryWindow(const MatchTable& table, const MenuState& state, int slot) {
  return TextOps::mid(slotText(table, slot), state.columnOffset, state.windowWidth);
}

void fitToTerminal(ConsoleTerminal& terminal, MenuState& state) {
  state.console = terminal.outputIsConsole();
  state.areaRows = terminal.rows();
  state.rowWidth = terminal.columns();
  state.windowWidth = windowWidthFor(state.rowWidth);
  state.visibleRows = visibleRowsFor(state.matchCount, state.areaRows);
}

/// Places the cursor at column 1 of row; false (and nothing moved) when the row is off the
/// print area.
bool placeAt(ConsoleTerminal& terminal, const MenuState& state, int row) {
  if (!state.onScreen(row)) return false;
  terminal.locate(row, 1, -1);
  return true;
}

// Entry bytes are written as cells: a CR, tab or backspace of a list line shows as its glyph
// and can never move the cursor onto another row or column.
void drawWindow(ConsoleTerminal& terminal, const MatchTable& table, const MenuState& state, int row, int colour) {
  if (!placeAt(terminal, state, row)) return;
  terminal.setColor(colour, kBlack);
  terminal.printCells(entryWindow(table, state, row - state.firstRow + state.scrollOffset));
}

void blankRow(ConsoleTerminal& terminal, const MenuState& state, int row) {
  if (!state.console || !placeAt(terminal, state, row)) return;
  terminal.setColor(kNormal, kBlack);
  terminal.print(TextOps::repeat(state.rowWidth, kBlank));
}

/// wholeRows: every entry row written to the end of the print area's row, so that nothing
/// it showed before stays beside the entry (after a resize); otherwise to the end of the
/// window, as far as the menu itself ever writes.
void repaint(ConsoleTerminal& terminal, const MatchTable& table, const MenuState& state, bool wholeRows = false) {
  const int upRow = state.firstRow - 1;
  if (state.scrollOffset != 0) {
    terminal.setColor(kHighlight, kBlack);
    if (placeAt(terminal, state, upRow)) terminal.print(kUpMarker);
    terminal.setColor(kNormal, kBlack);
  } else {
    terminal.setColor(kNormal, kBlack);
    if (placeAt(terminal, state, upRow)) terminal.print(kBlank);
  }

  // Each row is placed on its own: the print never has to wrap for the next row to line up.
  const int width = wholeRows ? state.rowWidth : state.windowWidth;
  for (int row = state.firstRow; row <= state.lastRow; ++row) {
    if (!placeAt(terminal, state, row)) continue;
    const Text window = entryWindow(table, state, row - state.firstRow + state.scrollOffset);
    terminal.printCells(window);
    const int w = TextOps::length(window);
    if (w < width) terminal.print(TextOps::repeat(width - w, kBlank));
  }

  const int downRow = state.lastRow + 1;
  if (state.matchCount < state.scrollOffset + state.visibleRows + 1) {
    if (placeAt(terminal, state, downRow)) terminal.print(kBlank);
  } else {
    terminal.setColor(kHighlight, kBlack);
    if (placeAt(terminal, state, downRow)) terminal.print(kDownMarker);
  }
  terminal.setColor(kNormal, kBlack);
}

MenuState drawListing(ConsoleTerminal& terminal, const MatchTable& table) {
  MenuState state;
  state.matchCount = table.matchCount;
  fitToTerminal(terminal, state);

  terminal.newline();
  terminal.setColor(kNormal, kBlack);
  for (int slot = 0; slot < state.visibleRows; ++slot) {
    const Text window = entryWindow(table, state, slot);
    terminal.printCells(window);
    // A window as wide as the print area has already moved the cursor to the next row.
    if (TextOps::length(window) < terminal.columns()) terminal.newline();
  }
  terminal.newline();

  state.lastRow = terminal.cursorRow() - 2;
  state.firstRow = state.lastRow - state.visibleRows + 1;
  const bool upMarkerGone = state.console && state.firstRow < 2;
  if (upMarkerGone) {
    // The print area has no row to spare below the menu: the listing scrolled the up
    // marker row away. The menu moves down one row, over the row the listing left empty.
    state.firstRow = 2;
    state.lastRow = state.firstRow + state.visibleRows - 1;
  }
  state.selectedRow = state.firstRow;

  if (upMarkerGone) {
    blankRow(terminal, state, state.firstRow - 1);
    repaint(terminal, table, state);
  } else if (state.matchCount > state.visibleRows) {
    terminal.setColor(kHighlight, kBlack);
    if (placeAt(terminal, state, state.lastRow + 1)) terminal.print(kDownMarker);
  }
  terminal.setColor(kNormal, kBlack);
  return state;
}

/// After the console was resized: the same highlighted entry, scroll and shift where the new
/// print area has room for them, the menu where its rows moved to (shift rows), pulled up
/// as far as it must to fit, and nothing of the old menu left behind.
void relayout(ConsoleTerminal& terminal, const MatchTable& table, MenuState& state, int shift) {
  const int oldTop = state.firstRow - 1 + shift;
  const int slot = state.selectedSlot();
  fitToTerminal(terminal, state);

  const int v = state.visibleRows;
  int scroll = std::min(state.scrollOffset, std::max(0, state.matchCount - v));
  if (slot - scroll >= v) scroll = slot - v + 1;
  if (slot < scroll) scroll = slot;
  int top = std::max(1, oldTop);
  if (top + v + 1 > state.areaRows) top = std::max(1, state.areaRows - v - 1);

  state.scrollOffset = scroll;
  state.firstRow = top + 1;
  state.lastRow = state.firstRow + v - 1;
  state.selectedRow = state.firstRow + slot - scroll;

  // Below its old top every row is the menu's: a console that rewraps long rows on a resize
  // may have moved parts of them further down than the menu reaches now.
  for (int row = std::max(1, oldTop); row <= state.areaRows; ++row) {
    if (row < state.firstRow || row > state.lastRow) blankRow(terminal, state, row);
  }
  repaint(terminal, table, state, true);
}

/// The next key. The menu is drawn again whenever the console is resized meanwhile. With no
/// console on the input no key can ever come, so that counts as Escape.
TypedKey waitForKey(ConsoleTerminal& terminal, const MatchTable& table, MenuState& state) {
  int anchorRow = terminal.cursorRow();
  for (;;) {
    const TypedKey key = keys::keyFromText(terminal.pollKey());
    if (terminal.takeResize()) {
      // The console keeps the cursor on its row's contents: the menu's rows moved as far.
      relayout(terminal, table, state, terminal.cursorRow() - anchorRow);
      drawWindow(terminal, table, state, state.selectedRow, kHighlight);
      anchorRow = terminal.cursorRow();
    }
    if (key.name != KeyName::none) return key;
    if (!terminal.inputIsConsole()) return {KeyName::escape};
    terminal.waitForInput(kWaitMs);
  }
}

void moveUp(MenuState& state) {
  if (state.selectedRow > state.firstRow) {
    --state.selectedRow;
  } else if (state.scrollOffset > 0) {
    --state.scrollOffset;
  }
}

void moveDown(MenuState& state, const MatchTable& table) {
  if (state.selectedRow < state.lastRow) {
    ++state.selectedRow;
  } else if (state.matchCount > state.visibleRows) {
    ++state.scrollOffset;
    const int slotOnLastRow = state.scrollOffset + state.visibleRows - 1;
    if (slotText(table, slotOnLastRow).empty()) --state.scrollOffset;
  }
}

void applyKey(MenuState& state, const MatchTable& table, TypedKey key) {
  // Home, End and the page keys go as far as that many arrow presses would.
  int ups = 0;
  int downs = 0;
  switch (key.name) {
    case KeyName::up: ups = 1; break;
    case KeyName::down: downs = 1; break;
    case KeyName::pageUp: ups = state.visibleRows; break;
    case KeyName::pageDown: downs = state.visibleRows; break;
    case KeyName::home: ups = state.matchCount; break;
    case KeyName::end: downs = state.matchCount; break;
    case KeyName::right: ++state.columnOffset; break;
    case KeyName::left:
      if (state.columnOffset > 1) --state.columnOffset;
      break;
    default: break;
  }
  for (; ups > 0; --ups) moveUp(state);
  for (; downs > 0; --downs) moveDown(state, table);
}

}  // namespace

std::optional<int> runSelectionMenu(ConsoleTerminal& terminal, const MatchTable& table) {
  MenuState state = drawListing(terminal, table);
  terminal.reportResizes(true);

  TypedKey key;
  for (;;) {
    drawWindow(terminal, table, state, state.selectedRow, kHighlight);
    key = waitForKey(terminal, table, state);
    drawWindow(terminal, table, state, state.selectedRow, kNormal);

    applyKey(state, table, key);
    repaint(terminal, table, state);

    if (key.name == KeyName::enter || key.name == KeyName::escape) break;
  }

  terminal.reportResizes(false);
  placeAt(terminal, state, state.lastRow + 1);
  if (key.name == KeyName::enter) return state.selectedSlot();
  return std::nullopt;
}

}  // namespace picker
