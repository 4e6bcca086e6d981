#include "console_terminal.h"

#include <algorithm>

namespace console {

namespace {

constexpr int kMaxRun = 1024;
constexpr int kRowsWithoutConsole = 25;
constexpr int kColumnsWithoutConsole = 80;
constexpr uint32_t kBeepFrequency = 1000;
constexpr uint32_t kBeepDuration = 250;

int16_t toInt16(int v) { return static_cast<int16_t>(v); }

}  // namespace

struct ConsoleTerminal::PrintState {
  int x = 0;  // cursor column, buffer coordinates
  int y = 0;  // cursor row, buffer coordinates
  int viewTop = 0;     // VT: the buffer row of the print area's first row
  int viewBottom = 0;  // VB: the buffer row of the print area's last row
  int right = 0;       // R: the buffer column of the print area's last column
  int bufferWidth = 80;
  int bufferHeight = 25;
  uint16_t attributes = 7;
  bool areaOnly = false;     // the window's height changed since H was fixed
  bool windowMoved = false;  // scrolling moved the print area down through the buffer
};

ConsoleTerminal::ConsoleTerminal(ConsoleApi& console, SystemServices& services)
    : console_(console), services_(services), keyboard_(console) {}

void ConsoleTerminal::setUp() {
  if (setUp_) return;
  setUp_ = true;
  input_ = console_.getStdHandle(StdHandle::input);
  output_ = console_.getStdHandle(StdHandle::output);
  uint32_t mode = 0;
  if (input_ != kNoHandle && input_ != kInvalidHandle && console_.getConsoleMode(input_, mode)) {
    console_.setConsoleMode(input_, mode | kEnableProcessedInput);
  }
}

void ConsoleTerminal::setUpOutput() {
  setUp();
  if (cacheFilled_) return;
  cacheFilled_ = true;
  refreshWindowCache();
}

void ConsoleTerminal::fixRows() {
  setUpOutput();
  if (rowsFixed_) return;
  rowsFixed_ = true;
  rows_ = noConsole() ? kRowsWithoutConsole : windowBottom_ - windowTop_ + 1;
}

void ConsoleTerminal::refreshWindowCache() {
  ScreenBufferInfo info;
  if (console_.getConsoleScreenBufferInfo(output_, info)) {
    windowTop_ = info.window.top;
    windowBottom_ = info.window.bottom;
    width_ = info.size.x;
  } else {
    windowTop_ = windowBottom_ = width_ = 0;
  }
}

bool ConsoleTerminal::noConsole() const { return windowBottom_ - windowTop_ + 1 <= 1 || width_ <= 1; }

void ConsoleTerminal::locate(int row, int column, int cursorVisibility) {
  fixRows();
  const int maxRow = noConsole() ? kRowsWithoutConsole : rows_;
  const int maxColumn = noConsole() ? kColumnsWithoutConsole : width_;
  const bool rowOk = row == 0 || (row >= 1 && row <= maxRow);
  const bool columnOk = column == 0 || (column >= 1 && column <= maxColumn);
  if (!rowOk || !columnOk) row = column = 0;

  bool place = true;
  int x = column - 1;
  int y = windowTop_ + row - 1;
  if (row == 0 && column == 0 && !console_.cursorPositionKnown(output_)) {
    place = false;  // the cursor stays where it is, wherever that is: nothing to ask
  } else if (row == 0 || column == 0) {
    console_.learnCursorPosition(output_);
    ScreenBufferInfo info;
    if (console_.getConsoleScreenBufferInfo(output_, info)) {
      if (row == 0) y = info.cursorPosition.y;
      if (column == 0) x = info.cursorPosition.x;
    } else {
      place = false;
    }
  }

  if (cursorVisibility >= 0) {
    CursorInfo cursor;
    if (console_.getConsoleCursorInfo(output_, cursor)) {
      cursor.visible = cursorVisibility != 0;
      // A size the console itself would refuse on the way back (some set-ups report 0)
      // would keep the visibility from ever changing; the console's default size is used.
      if (cursor.size < 1 || cursor.size > 100) cursor.size = 25;
      console_.setConsoleCursorInfo(output_, cursor);
    }
  }

  pendingLineFeed_ = false;
  if (place) console_.setConsoleCursorPosition(output_, {toInt16(x), toInt16(y)});
  services_.clearError();
}

void ConsoleTerminal::setColor(int foreground, int background, int keep) {
  setUpOutput();
  if ((keep & 1) == 0) foreground_ = foreground & 15;
  if ((keep & 2) == 0) background_ = background & 15;
  console_.setConsoleTextAttribute(output_, static_cast<uint16_t>(foreground_ + 16 * background_));
}

void ConsoleTerminal::setAttributes(uint16_t attributes) {
  setUpOutput();
  foreground_ = attributes & 15;
  background_ = (attributes >> 4) & 15;
  const int flags = attributes & (kReverseVideo | kUnderscore);
  console_.setConsoleTextAttribute(output_, static_cast<uint16_t>(foreground_ + 16 * background_ + flags));
}

int ConsoleTerminal::cursorRow() {
  setUpOutput();
  if (noConsole()) return 0;
  console_.learnCursorPosition(output_);
  ScreenBufferInfo info;
  if (!console_.getConsoleScreenBufferInfo(output_, info)) return 0;
  return info.cursorPosition.y - windowTop_ + 1;
}

int ConsoleTerminal::columns() {
  fixRows();
  return noConsole() ? kColumnsWithoutConsole : width_;
}

int ConsoleTerminal::rows() {
  fixRows();
  return rows_;
}

bool ConsoleTerminal::outputIsConsole() {
  setUpOutput();
  return !noConsole();
}

void ConsoleTerminal::newline() { print(Text("\r\n")); }

void ConsoleTerminal::print(const Text& text) { printText(text, false); }

void ConsoleTerminal::printCells(const Text& text) { printText(text, true); }

void ConsoleTerminal::printText(const Text& text, bool cellsOnly) {
  fixRows();
  if (text.empty()) return;
  if (noConsole()) {
    printToFile(text);
  } else {
    printToConsole(text, cellsOnly);
  }
  services_.clearError();
}

void ConsoleTerminal::printToFile(const Text& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    uint32_t written = 0;
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
    // A write that takes nothing counts as failed, or the loop would never end.
    if (!console_.writeFile(output_, bytes, chunk, written) || written == 0) return;
    written = std::min(written, chunk);
    bytes += written;
    left -= written;
  }
}

void ConsoleTerminal::printToConsole(const Text& text, bool cellsOnly) {
  PrintState p;
  p.right = width_ - 1;
  p.viewTop = windowTop_;
  p.viewBottom = windowTop_ + rows_ - 1;
  int windowRows = windowBottom_ - windowTop_ + 1;

  console_.learnCursorPosition(output_);
  ScreenBufferInfo info;
  if (console_.getConsoleScreenBufferInfo(output_, info)) {
    p.x = info.cursorPosition.x;
    p.y = info.cursorPosition.y;
    p.bufferWidth = info.size.x;
    p.bufferHeight = info.size.y;
    p.attributes = info.attributes;
    windowRows = info.window.bottom - info.window.top + 1;
  } else {
    p.x = 0;
    p.y = p.viewTop;
  }
  p.areaOnly = windowRows != rows_;

  if (pendingLineFeed_) {
    pendingLineFeed_ = false;
    p.x = 0;
    ++p.y;
    if (p.y > p.viewBottom) scroll(p, p.y - p.viewBottom);
  }

  uint8_t run[kMaxRun];
  int runSize = 0;
  bool movedAfterWrite = false;
  auto flush = [&] {
    if (runSize == 0) return;
    writeRun(p, run, runSize);
    runSize = 0;
    movedAfterWrite = false;
  };
  auto gather = [&](uint8_t b) {
    if (runSize == kMaxRun) flush();
    run[runSize++] = b;
  };

  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (cellsOnly) {
      gather(b);
      continue;
    }
    switch (b) {
      case 7:
        console_.beep(kBeepFrequency, kBeepDuration);
        break;
      case 8:
        flush();
        if (p.x > 0) --p.x;
        movedAfterWrite = true;
        break;
      case 9: {
        const int column = (p.x + runSize) % (p.right + 1);
        for (int n = 8 - column % 8; n > 0; --n) gather(' ');
        break;
      }
      case 10:
        flush();
        p.x = 0;
        ++p.y;
        movedAfterWrite = true;
        break;
      case 13:
        flush();
        p.x = 0;
        movedAfterWrite = true;
        break;
      default:
        gather(b);
    }
  }
  flush();

  if (movedAfterWrite && p.y > p.viewBottom) scroll(p, p.y - p.viewBottom);
  if (p.x == 0 && p.y == p.viewBottom + 1) {
    pendingLineFeed_ = true;
    p.x = p.right;
    p.y = p.viewBottom;
  } else if (p.y > p.viewBottom) {
    scroll(p, p.y - p.viewBottom);
  }

  console_.setConsoleCursorPosition(output_, {toInt16(p.x), toInt16(p.y)});
  if (p.windowMoved) {
    console_.setConsoleWindowInfo(output_, true, {0, toInt16(p.viewTop), toInt16(p.right), toInt16(p.viewBottom)});
  }
  refreshWindowCache();
}

void ConsoleTerminal::writeRun(PrintState& p, const uint8_t* bytes, int count) {
  Cell cells[kMaxRun];  // count is at most one gathering
  while (count > 0) {
    if (p.x > p.right) {  // the buffer got narrower than the cached width
      p.x = 0;
      ++p.y;
    }
    const int n = std::min(count, p.right - p.x + 1);
    if (p.y > p.viewBottom) scroll(p, p.y - p.viewBottom);
    for (int i = 0; i < n; ++i) cells[i] = Cell{bytes[i], p.attributes};
    Rect region{toInt16(p.x), toInt16(p.y), toInt16(p.x + n - 1), toInt16(p.y)};
    if (!console_.writeConsoleOutputA(output_, cells, {toInt16(n), 1}, {0, 0}, region)) return;
    bytes += n;
    count -= n;
    p.x += n;
    if (p.x == p.right + 1) {
      p.x = 0;
      ++p.y;
    }
  }
}

void ConsoleTerminal::scroll(PrintState& p, int n) {
  if (n <= 0) return;
  const Cell blank{' ', p.attributes};
  auto blankRows = [&](int top, int bottom) {
    if (bottom < top) return;
    const auto cells = static_cast<uint32_t>(p.bufferWidth) * static_cast<uint32_t>(bottom - top + 1);
    const Coord start{0, toInt16(top)};
    uint32_t written = 0;
    console_.fillConsoleOutputCharacterA(output_, ' ', cells, start, written);
    console_.fillConsoleOutputAttribute(output_, p.attributes, cells, start, written);
  };
  auto blankArea = [&] { blankRows(p.viewTop, p.viewTop + rows_ - 1); };
  // Moving rows top + n .. bottom up to top fills only the source rows that the moved rows
  // do not cover; when n is more than half the rows, the rows between keep their old
  // contents, so they are blanked here: the last n rows all end up blank.
  auto blankBetween = [&](int top, int bottom) { blankRows(bottom - n + 1, top + n - 1); };

  if (p.areaOnly) {
    if (n >= rows_) {
      blankArea();
    } else {
      const Rect area{0, toInt16(p.viewTop), toInt16(p.bufferWidth - 1), toInt16(p.viewBottom)};
      const Rect source{0, toInt16(p.viewTop + n), toInt16(p.bufferWidth - 1), toInt16(p.viewBottom)};
      console_.scrollConsoleScreenBufferA(output_, source, &area, {0, toInt16(p.viewTop)}, blank);
      blankBetween(p.viewTop, p.viewBottom);
    }
    p.y = p.viewBottom;
    return;
  }

  if (p.viewBottom + 1 < p.bufferHeight) {
    const int k = std::min(n, p.bufferHeight - 1 - p.viewBottom);
    p.viewTop += k;
    p.viewBottom += k;
    p.windowMoved = true;
    n -= k;
    if (n == 0) {
      p.y = p.viewBottom;
      return;
    }
  }
  if (n < p.bufferHeight) {
    const Rect source{0, toInt16(n), toInt16(p.bufferWidth - 1), toInt16(p.bufferHeight - 1)};
    console_.scrollConsoleScreenBufferA(output_, source, nullptr, {0, 0}, blank);
    blankBetween(0, p.bufferHeight - 1);
  } else {
    blankArea();
  }
  p.y = p.viewBottom;
}

Text ConsoleTerminal::pollKey() {
  setUp();
  Text key = keyboard_.pollKey(input_);
  if (keyboard_.takeResize()) {
    // The print area is the new window from now on; an owed line feed belonged to the old one.
    resized_ = true;
    refreshWindowCache();
    cacheFilled_ = true;
    rowsFixed_ = true;
    rows_ = noConsole() ? kRowsWithoutConsole : windowBottom_ - windowTop_ + 1;
    pendingLineFeed_ = false;
  }
  return key;
}

bool ConsoleTerminal::takeResize() {
  const bool resized = resized_;
  resized_ = false;
  return resized;
}

void ConsoleTerminal::reportResizes(bool on) {
  setUp();
  if (on == reportingResizes_) return;
  if (on) {
    if (!console_.getConsoleMode(input_, modeBeforeResizes_)) return;
    if (console_.setConsoleMode(input_, modeBeforeResizes_ | kEnableWindowInput)) reportingResizes_ = true;
  } else {
    console_.setConsoleMode(input_, modeBeforeResizes_);
    reportingResizes_ = false;
  }
}

void ConsoleTerminal::readInterruptAsKey(bool on) {
  setUp();
  uint32_t mode = 0;
  if (!console_.getConsoleMode(input_, mode)) return;
  console_.setConsoleMode(input_, on ? mode & ~kEnableProcessedInput : mode | kEnableProcessedInput);
}

void ConsoleTerminal::waitForInput(int timeoutMs) {
  setUp();
  console_.waitForInput(input_, timeoutMs);
}

bool ConsoleTerminal::inputIsConsole() {
  setUp();
  uint32_t mode = 0;
  return console_.getConsoleMode(input_, mode);
}

}  // namespace console
