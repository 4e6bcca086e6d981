#include "selection_menu.h"

namespace picker {

namespace {

using console::ConsoleTerminal;

constexpr int kWidth = 80;
constexpr int kMaxVisibleRows = 20;
constexpr int kNormal = 7;
constexpr int kHighlight = 10;
constexpr int kBlack = 0;

constexpr int kUpCode = 72;
constexpr int kDownCode = 80;
constexpr int kRightCode = 77;
constexpr int kLeftCode = 75;
constexpr int kEnter = 13;
constexpr int kEscape = 27;

// A key on the input ends the wait at once; the timeout only bounds how late a key that the
// control handler queues (which wakes no wait on the input) is seen.
constexpr int kWaitMs = 200;

const Text kUpMarker(1, static_cast<char>(30));
const Text kDownMarker(1, static_cast<char>(31));
const Text kBlank = " ";
const Text kEscapeKey(1, static_cast<char>(kEscape));

struct MenuState {
  int matchCount = 0;
  int visibleRows = 0;
  int lastRow = 0;
  int firstRow = 0;
  int selectedRow = 0;
  int scrollOffset = 0;
  int columnOffset = 1;

  int selectedSlot() const { return selectedRow - firstRow + scrollOffset; }
};

const Text& slotText(const MatchTable& table, int slot) {
  static const Text kEmpty;
  if (slot < 0 || slot >= static_cast<int>(table.slots.size())) return kEmpty;
  return table.slots[static_cast<size_t>(slot)];
}

Text entryWindow(const MatchTable& table, int slot, int columnOffset) {
  return TextOps::mid(slotText(table, slot), columnOffset, kWidth);
}

// The next key; with no console on the input no key can ever come, so that counts as Escape.
Text waitForKey(ConsoleTerminal& terminal) {
  for (;;) {
    Text key = terminal.pollKey();
    if (!key.empty()) return key;
    if (!terminal.inputIsConsole()) return kEscapeKey;
    terminal.waitForInput(kWaitMs);
  }
}

MenuState drawListing(ConsoleTerminal& terminal, const MatchTable& table) {
  MenuState state;
  state.matchCount = table.matchCount;
  state.visibleRows = state.matchCount < kMaxVisibleRows ? state.matchCount : kMaxVisibleRows;

  terminal.newline();
  terminal.setColor(kNormal, kBlack);
  for (int slot = 0; slot < state.visibleRows; ++slot) {
    const Text window = entryWindow(table, slot, 1);
    terminal.print(window);
    // A full-width window has already moved the cursor to the next row.
    if (TextOps::length(window) < kWidth) terminal.newline();
  }
  terminal.newline();

  state.lastRow = terminal.cursorRow() - 2;
  state.firstRow = state.lastRow - state.visibleRows + 1;
  state.selectedRow = state.firstRow;

  if (state.matchCount > kMaxVisibleRows) {
    terminal.setColor(kHighlight, kBlack);
    terminal.locate(state.lastRow + 1, 1, -1);
    terminal.print(kDownMarker);
  }
  terminal.setColor(kNormal, kBlack);
  return state;
}

void applyKey(MenuState& state, const MatchTable& table, const Text& key) {
  if (TextOps::length(key) != 2) return;
  const int code = TextOps::charCode(key, 2);
  if (code == kUpCode) {
    if (state.selectedRow > state.firstRow) {
      --state.selectedRow;
    } else if (state.scrollOffset > 0) {
      --state.scrollOffset;
    }
  } else if (code == kDownCode) {
    if (state.selectedRow < state.lastRow) {
      ++state.selectedRow;
    } else if (state.matchCount > kMaxVisibleRows) {
      ++state.scrollOffset;
      const int slotOnLastRow = state.scrollOffset + state.visibleRows - 1;
      if (slotText(table, slotOnLastRow).empty()) --state.scrollOffset;
    }
  } else if (code == kRightCode) {
    ++state.columnOffset;
  } else if (code == kLeftCode) {
    if (state.columnOffset > 1) --state.columnOffset;
  }
}

void repaint(ConsoleTerminal& terminal, const MatchTable& table, const MenuState& state) {
  if (state.scrollOffset != 0) {
    terminal.setColor(kHighlight, kBlack);
    terminal.locate(state.firstRow - 1, 1, -1);
    terminal.print(kUpMarker);
    terminal.setColor(kNormal, kBlack);
  } else {
    terminal.setColor(kNormal, kBlack);
    terminal.locate(state.firstRow - 1, 1, -1);
    terminal.print(kBlank);
  }

  terminal.locate(state.firstRow, 1, -1);
  for (int slot = state.scrollOffset; slot < state.scrollOffset + state.visibleRows; ++slot) {
    const Text window = entryWindow(table, slot, state.columnOffset);
    terminal.print(window);
    const int w = TextOps::length(window);
    if (w < kWidth) terminal.print(TextOps::repeat(kWidth - w, kBlank));
  }

  if (state.matchCount < state.scrollOffset + kMaxVisibleRows + 1) {
    terminal.locate(state.lastRow + 1, 1, -1);
    terminal.print(kBlank);
  } else {
    terminal.setColor(kHighlight, kBlack);
    terminal.locate(state.lastRow + 1, 1, -1);
    terminal.print(kDownMarker);
  }
  terminal.setColor(kNormal, kBlack);
}

}  // namespace

std::optional<int> runSelectionMenu(ConsoleTerminal& terminal, const MatchTable& table) {
  MenuState state = drawListing(terminal, table);

  Text key;
  for (;;) {
    const Text window = entryWindow(table, state.selectedSlot(), state.columnOffset);
    terminal.locate(state.selectedRow, 1, -1);
    terminal.setColor(kHighlight, kBlack);
    terminal.print(window);

    key = waitForKey(terminal);

    terminal.locate(state.selectedRow, 1, -1);
    terminal.setColor(kNormal, kBlack);
    terminal.print(window);

    applyKey(state, table, key);
    repaint(terminal, table, state);

    const int first = TextOps::charCode(key, 1);
    if (first == kEnter || first == kEscape) break;
  }

  terminal.locate(state.lastRow + 1, 1, -1);
  if (TextOps::charCode(key, 1) == kEnter) return state.selectedSlot();
  return std::nullopt;
}

}  // namespace picker
