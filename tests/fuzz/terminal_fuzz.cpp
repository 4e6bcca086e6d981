// The terminal engine on arbitrary output: bytes printed into a console model never move
// the cursor outside the print area and leave the model equal to a simple reference
// terminal that follows the same rules (wrap at the last column, LF returns the carriage,
// BS stops at column 1, TAB to the next multiple of 8, BEL writes nothing, a text that
// fills the last cell of the print area owes its line feed to the next print, locate
// cancels it, scrolling moves the buffer's contents up with blank rows in the current
// attribute).
//
// Input: texts separated by byte 0xFE, each printed with one print call; a text that
// starts with 0xFD sets the colour from its next byte; one that starts with 0xFC places
// the cursor with locate(next byte % 27, next byte % 82, -1), out-of-range values included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console_model.h"
#include "console_terminal.h"

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 25;

struct Reference {
  std::vector<console::Cell> cells = std::vector<console::Cell>(kWidth * kHeight);
  int x = 0;
  int y = 0;
  uint16_t attributes = 7;
  bool pending = false;

  void scrollTo(int& row) {
    int n = row - (kHeight - 1);
    if (n <= 0) return;
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        cells[r * kWidth + c] = r + n < kHeight ? cells[(r + n) * kWidth + c] : console::Cell{' ', attributes};
      }
    }
    row = kHeight - 1;
  }

  void put(uint8_t ch) {
    scrollTo(y);
    cells[y * kWidth + x] = {ch, attributes};
    if (++x == kWidth) {
      x = 0;
      ++y;
    }
  }

  void print(const Text& text) {
    if (text.empty()) return;
    if (pending) {
      pending = false;
      x = 0;
      ++y;
      scrollTo(y);
    }
    bool moveAfterWrite = false;
    for (unsigned char ch : text) {
      switch (ch) {
        case 7:
          break;
        case 8:
          if (x > 0) --x;
          moveAfterWrite = true;
          break;
        case 9:
          for (int n = 8 - x % 8; n > 0; --n) put(' ');
          moveAfterWrite = false;
          break;
        case 10:
          x = 0;
          ++y;
          moveAfterWrite = true;
          break;
        case 13:
          x = 0;
          moveAfterWrite = true;
          break;
        default:
          put(ch);
          moveAfterWrite = false;
      }
    }
    if (!moveAfterWrite && x == 0 && y == kHeight) {
      pending = true;
      x = kWidth - 1;
      y = kHeight - 1;
    } else {
      scrollTo(y);
    }
  }

  void locate(int row, int column) {
    pending = false;
    if (row < 0 || row > kHeight || column < 0 || column > kWidth) return;
    if (row != 0) y = row - 1;
    if (column != 0) x = column - 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  console::ConsoleModel model(kWidth, kHeight);
  SystemServices services;
  console::ConsoleTerminal terminal(model, services);
  Reference reference;

  size_t begin = 0;
  while (begin <= size) {
    size_t end = begin;
    while (end < size && data[end] != 0xFE) ++end;
    Text text(reinterpret_cast<const char*>(data + begin), end - begin);
    if (!text.empty() && static_cast<uint8_t>(text[0]) == 0xFD && text.size() >= 2) {
      int colour = static_cast<uint8_t>(text[1]);
      terminal.setColor(colour & 15, colour >> 4);
      reference.attributes = static_cast<uint16_t>(colour);
    } else if (!text.empty() && static_cast<uint8_t>(text[0]) == 0xFC && text.size() >= 3) {
      int row = static_cast<uint8_t>(text[1]) % 27;
      int column = static_cast<uint8_t>(text[2]) % 82;
      terminal.locate(row, column, -1);
      reference.locate(row, column);
    } else {
      terminal.print(text);
      reference.print(text);
    }
    const console::Coord cursor = model.cursor();
    if (cursor.x < 0 || cursor.x >= kWidth || cursor.y < 0 || cursor.y >= kHeight) std::abort();
    if (cursor.x != reference.x || cursor.y != reference.y) std::abort();
    if (terminal.cursorRow() != reference.y + 1) std::abort();
    begin = end + 1;
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const console::Cell& got = model.cell(x, y);
      const console::Cell& want = reference.cells[y * kWidth + x];
      if (got.ch != want.ch || got.attributes != want.attributes) {
        std::fprintf(stderr, "cell (%d, %d): model %d/%d, reference %d/%d\n", x, y, got.ch, got.attributes,
                     want.ch, want.attributes);
        std::abort();
      }
    }
  }
  return 0;
}
