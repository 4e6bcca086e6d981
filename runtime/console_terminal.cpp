#include "console_terminal.h"

#include <algorithm>
#include <string_view>

#include "terminal_text.h"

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

void ConsoleTerminal::print(const Text& text) { printWith(text, Layout::controls); }

void ConsoleTerminal::printCells(const Text& text) { printWith(text, Layout::bytes); }

void ConsoleTerminal::printText(const Text& text) {
  printWith(text, printsCharacters() ? Layout::characters : Layout::bytes);
}

bool ConsoleTerminal::printsCharacters() {
  setUpOutput();
  return !noConsole() && console_.getConsoleOutputCP() == kUtf8CodePage;
}

void ConsoleTerminal::printWith(const Text& text, Layout layout) {
  fixRows();
  if (text.empty()) return;
  if (noConsole()) {
    printToFile(text);
  } else {
    printToConsole(text, layout);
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

void ConsoleTerminal::printToConsole(const Text& text, Layout layout) {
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

  Cell run[kMaxRun];
  int runSize = 0;
  bool movedAfterWrite = false;
  const bool wide = layout == Layout::characters;
  auto flush = [&] {
    if (runSize == 0) return;
    writeRun(p, run, runSize, wide);
    runSize = 0;
    movedAfterWrite = false;
  };
  auto gather = [&](uint8_t b) {
    if (runSize == kMaxRun) flush();
    run[runSize++] = Cell{b, p.attributes};
  };
  // A character as the console lays it out: one cell, or the two halves of a wide one; one
  // placeholder a cell for a character beyond U+FFFF, which a console cell cannot hold.
  auto gatherCharacter = [&](const terminal_text::Utf8Character& c) {
    const bool character = c.status == terminal_text::Utf8Character::Status::character;
    const int cells = character ? characterCells(terminal_text::widthOf(c.codePoint)) : 1;
    if (runSize + cells > kMaxRun) flush();
    for (int i = 0; i < cells; ++i) {
      Cell cell{static_cast<uint8_t>(terminal_text::kPlaceholder), p.attributes,
                static_cast<char16_t>(terminal_text::kPlaceholder)};
      if (character && c.codePoint <= 0xFFFF) {
        cell.unicode = static_cast<char16_t>(c.codePoint);
        if (cells == 2) cell.attributes |= i == 0 ? kLeadingByte : kTrailingByte;
      }
      run[runSize++] = cell;
    }
  };

  if (wide) {
    for (size_t at = 0; at < text.size();) {
      const terminal_text::Utf8Character c = terminal_text::decodeUtf8(std::string_view(text).substr(at, 4));
      gatherCharacter(c);
      at += std::max<size_t>(1, c.length);
    }
  }
  // The character layout has taken its cells above; the other two go byte by byte.
  for (const char c : wide ? std::string_view() : std::string_view(text)) {
    const auto b = static_cast<uint8_t>(c);
    if (layout == Layout::bytes) {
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

void ConsoleTerminal::writeRun(PrintState& p, Cell* cells, int count, bool wide) {
  while (count > 0) {
    if (p.x > p.right) {  // the buffer got narrower than the cached width
      p.x = 0;
      ++p.y;
    }
    const int n = std::min(count, p.right - p.x + 1);
    if (p.y > p.viewBottom) scroll(p, p.y - p.viewBottom);
    // A wide character whose left half would take the row's last cell goes to the next row
    // whole, as the console puts it; that cell is left blank.
    const bool splitsWide = n < count && (cells[n - 1].attributes & kLeadingByte) != 0;
    const Cell leftHalf = cells[n - 1];
    if (splitsWide) cells[n - 1] = Cell{' ', p.attributes, u' '};
    Rect region{toInt16(p.x), toInt16(p.y), toInt16(p.x + n - 1), toInt16(p.y)};
    const bool ok = wide ? console_.writeConsoleOutputW(output_, cells, {toInt16(n), 1}, {0, 0}, region)
                         : console_.writeConsoleOutputA(output_, cells, {toInt16(n), 1}, {0, 0}, region);
    cells[n - 1] = leftHalf;
    if (!ok) return;
    const int written = splitsWide ? n - 1 : n;
    cells += written;
    count -= written;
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
  followResize();
  return key;
}

keys::TypedKey ConsoleTerminal::pollTypedKey() {
  setUp();
  const keys::TypedKey key = keyboard_.pollTypedKey(input_);
  followResize();
  return key;
}

void ConsoleTerminal::followResize() {
  if (keyboard_.takeResize()) {
    // The print area is the new window from now on; an owed line feed belonged to the old one.
    resized_ = true;
    refreshWindowCache();
    cacheFilled_ = true;
    rowsFixed_ = true;
    rows_ = noConsole() ? kRowsWithoutConsole : windowBottom_ - windowTop_ + 1;
    pendingLineFeed_ = false;
  }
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
  // A Ctrl+C event is the key for as long as processed input is off.
  if (on) keyboard_.readInterruptAsKey(true);
  console_.setConsoleMode(input_, on ? mode & ~kEnableProcessedInput : mode | kEnableProcessedInput);
  if (!on) keyboard_.readInterruptAsKey(false);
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
