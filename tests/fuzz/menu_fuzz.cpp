// The selection menu on arbitrary consoles, entries and keys: it always ends, a chosen slot
// is a match, the cursor stays in the buffer, and while the menu waits the highlight colour
// is on one row at most, from its first column for at most 80 cells, besides the marker
// cells (a single 30 or 31 in the first column), so no row of an older layout stays lit.
//
// Input: width (byte % 239 + 2), height (byte % 59 + 2), cursor row (byte), match count
// (byte % 40 + 2); then the entries, each up to byte 0xFE; then one step per byte: a key of
// the menu (the six, Home, End, Page Up, Page Down, a letter), a resize to the sizes of the
// next two bytes, or the console-close event. The menu ends with Enter or Escape after the
// last step. (A console of one row or one column is no console to the terminal: the menu
// then writes plain bytes, which the model would show as processed output.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "console_model.h"
#include "console_terminal.h"
#include "keys.h"
#include "selection_menu.h"
#include "system_services.h"

namespace {

struct Key {
  uint16_t virtualKey;
  uint16_t scanCode;
  uint8_t ch;
  uint32_t state;
};

/// The event of key with character ch and control-key state.
constexpr Key key(const keys::Key& k, uint8_t ch, uint32_t state) { return {k.virtualKey, k.scanCode, ch, state}; }
constexpr uint32_t kEnhanced = console::kEnhancedKey;

constexpr Key kKeys[] = {
    key(keys::kUp, 0, kEnhanced),   key(keys::kDown, 0, kEnhanced),     key(keys::kLeft, 0, kEnhanced),
    key(keys::kRight, 0, kEnhanced), key(keys::kHome, 0, kEnhanced),    key(keys::kEnd, 0, kEnhanced),
    key(keys::kPageUp, 0, kEnhanced), key(keys::kPageDown, 0, kEnhanced), key(keys::kA, 'a', 0),
};
constexpr Key kEnter = key(keys::kEnter, keys::kEnter.ch, 0);
constexpr Key kEscape = key(keys::kEscape, keys::kEscape.ch, 0);

class FuzzConsole : public console::ConsoleModel {
 public:
  FuzzConsole(int width, int height, const uint8_t* steps, size_t count, bool enter)
      : ConsoleModel(width, height), steps_(steps), count_(count), enter_(enter) {}

  bool waitForInput(console::Handle, int) override {
    checkHighlight();
    if (++waits_ > 10000) abort();  // the menu should have ended long ago
    if (next_ >= count_) {
      const Key& k = enter_ ? kEnter : kEscape;
      pushKey(k.virtualKey, k.scanCode, k.ch, k.state);
      return true;
    }
    const uint8_t step = steps_[next_++];
    const int kind = step % 12;
    if (kind < 9) {
      const Key& k = kKeys[kind];
      pushKey(k.virtualKey, k.scanCode, k.ch, k.state);
    } else if (kind < 11 && next_ + 1 < count_) {
      resizeBuffer(steps_[next_] % 239 + 2, steps_[next_ + 1] % 59 + 2);
      next_ += 2;
    } else {
      raiseCtrlEvent(console::kCtrlCloseEvent);
    }
    return true;
  }

 private:
  void checkHighlight() const {
    int litRows = 0;
    for (int y = 0; y < height(); ++y) {
      int lit = 0;
      for (int x = 0; x < width(); ++x) {
        if (cell(x, y).attributes != 10) continue;
        if (x != lit) fail("the highlight has a gap or does not start in the first column", y);
        ++lit;
      }
      const bool marker = lit == 1 && (cell(0, y).ch == 30 || cell(0, y).ch == 31);
      if (lit == 0 || marker) continue;
      if (lit > 80) fail("the highlight is wider than 80 cells", y);
      if (++litRows > 1) fail("a second row is highlighted", y);
    }
    if (cursor().x < 0 || cursor().x >= width() || cursor().y < 0 || cursor().y >= height()) fail("cursor", -1);
  }

  [[noreturn]] static void fail(const char* what, int row) {
    fprintf(stderr, "%s (row %d)\n", what, row);
    abort();
  }

  const uint8_t* steps_;
  size_t count_;
  bool enter_;
  size_t next_ = 0;
  int waits_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int width = data[0] % 239 + 2;
  const int height = data[1] % 59 + 2;
  const int cursorRow = data[2] % height;
  const int matches = data[3] % 40 + 2;
  const bool enter = (data[4] & 1) != 0;
  size_t at = 5;

  picker::MatchTable table;
  for (int i = 0; i < matches; ++i) {
    Text entry;
    while (at < size && data[at] != 0xFE && entry.size() < 300) entry += static_cast<char>(data[at++]);
    if (at < size) ++at;
    if (entry.empty()) entry = "E" + std::to_string(i);
    table.slots[static_cast<size_t>(i)] = entry;
  }
  table.matchCount = matches;

  FuzzConsole model(width, height, data + at, size - at, enter);
  model.setCursorPosition(0, cursorRow);
  SystemServices services;
  console::ConsoleTerminal terminal(model, services);
  const std::optional<int> chosen = picker::runSelectionMenu(terminal, table);
  if (chosen && (!enter || *chosen < 0 || *chosen >= matches)) abort();
  if (!chosen && enter) abort();
  return 0;
}
