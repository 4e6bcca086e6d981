/*
 * Answers console calls from a screen buffer, cursor, window, modes and input queue held in
 * memory. Calls test their handle first, so redirected input or output makes them fail, except
 * that writeFile then gathers the bytes as text. Cells lie row by row in one vector, and code that
 * changes them calls cellsChanged afterwards with the row and columns concerned. Console text goes
 * from writeFile through writeConsoleBytes, which scrolls with the same scroll function callers
 * use. Pushed keys and buffer resizes append to the input queue, which peeking leaves alone and
 * reading shortens from the front.
 */
#include "console_model.h"

#include <algorithm>

namespace console {

namespace {

// Narrows without a range check. Buffer sides are capped at 32767, so coordinates inside the
// buffer fit.
int16_t toInt16(int v) { return static_cast<int16_t>(v); }

// Intersects two inclusive rectangles. Disjoint ones come out inverted, which isEmpty detects:
// columns 0..3 against 5..9 give left 5 and right 3.
Rect clipTo(const Rect& r, const Rect& bounds) {
  return {std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
          std::min(r.bottom, bounds.bottom)};
}

// Edges are inclusive, so a rectangle with right equal to left is still one column wide and not
// empty.
bool isEmpty(const Rect& r) { return r.right < r.left || r.bottom < r.top; }

bool contains(const Rect& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

}  // namespace

// cells_ is sized from the already clamped width_ and height_, which works because the class
// declares those two members before it.
ConsoleModel::ConsoleModel(int width, int height, int windowHeight)
    : width_(std::clamp(width, 1, 32767)),
      height_(std::clamp(height, 1, 32767)),
      cells_(static_cast<size_t>(width_) * height_) {
  const int rows = (windowHeight <= 0 || windowHeight > height_) ? height_ : windowHeight;
  window_ = {0, 0, toInt16(width_ - 1), toInt16(rows - 1)};
  maximumWindow_ = {toInt16(width_), toInt16(rows)};
}

bool ConsoleModel::isOutput(Handle h) const { return h == kOutputHandle && outputIsConsole_; }
bool ConsoleModel::isInput(Handle h) const { return h == kInputHandle && inputIsConsole_; }

Handle ConsoleModel::getStdHandle(StdHandle which) {
  return which == StdHandle::input ? kInputHandle : kOutputHandle;
}

bool ConsoleModel::getConsoleMode(Handle h, uint32_t& mode) {
  if (isInput(h)) {
    mode = inputMode_;
    return true;
  }
  if (isOutput(h)) {
    mode = outputMode_;
    return true;
  }
  return false;
}

bool ConsoleModel::setConsoleMode(Handle h, uint32_t mode) {
  if (isInput(h)) {
    inputMode_ = mode;
    return true;
  }
  if (isOutput(h)) {
    outputMode_ = mode;
    return true;
  }
  return false;
}

bool ConsoleModel::getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) {
  if (!isOutput(h)) return false;
  info.size = {toInt16(width_), toInt16(height_)};
  info.cursorPosition = cursor_;
  info.attributes = attributes_;
  info.window = window_;
  info.maximumWindowSize = {std::min(maximumWindow_.x, toInt16(width_)), std::min(maximumWindow_.y, toInt16(height_))};
  return true;
}

// Shifts the window without changing its size; w and hgt are last minus first, one less than the
// count of columns and rows. With rows 0..24 shown and y = 30, top becomes 30 - 24 = 6 and the
// window shows rows 6..30.
void ConsoleModel::showPosition(int x, int y) {
  const int w = window_.right - window_.left;
  const int hgt = window_.bottom - window_.top;
  int left = window_.left;
  int top = window_.top;
  if (x < left) left = x;
  if (x > left + w) left = x - w;
  if (y < top) top = y;
  if (y > top + hgt) top = y - hgt;
  window_ = {toInt16(left), toInt16(top), toInt16(left + w), toInt16(top + hgt)};
}

bool ConsoleModel::setConsoleCursorPosition(Handle h, Coord position) {
  if (!isOutput(h) || !inBuffer(position.x, position.y)) return false;
  cursor_ = position;
  showPosition(position.x, position.y);
  return true;
}

bool ConsoleModel::getConsoleCursorInfo(Handle h, CursorInfo& info) {
  if (!isOutput(h)) return false;
  info = cursorInfo_;
  return true;
}

bool ConsoleModel::setConsoleCursorInfo(Handle h, const CursorInfo& info) {
  if (!isOutput(h) || info.size < 1 || info.size > 100) return false;
  cursorInfo_ = {info.size, info.visible};
  return true;
}

bool ConsoleModel::setConsoleTextAttribute(Handle h, uint16_t attributes) {
  if (!isOutput(h)) return false;
  attributes_ = attributes;
  return true;
}

bool ConsoleModel::writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                                       Rect& writeRegion) {
  return writeOutput(h, cells, bufferSize, bufferCoord, writeRegion, false);
}

bool ConsoleModel::writeConsoleOutputW(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                                       Rect& writeRegion) {
  return writeOutput(h, cells, bufferSize, bufferCoord, writeRegion, true);
}

// Shared body of the byte and wide writes. The rectangle is cut first to the screen and then to
// the source array, with each cut at the left or top moving both sides together. For left = -2,
// bufferCoord.x = 0 and a source 10 columns wide, sx becomes 2 and left 0, and right is then
// limited to 0 + (10 - 1 - 2) = 7.
bool ConsoleModel::writeOutput(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord, Rect& writeRegion,
                               bool wide) {
  if (!isOutput(h)) return false;
  int left = writeRegion.left, top = writeRegion.top;
  int right = writeRegion.right, bottom = writeRegion.bottom;
  int sx = bufferCoord.x, sy = bufferCoord.y;
  // Clip to the screen buffer, keeping the source aligned with the destination.
  if (left < 0) {
    sx -= left;
    left = 0;
  }
  if (top < 0) {
    sy -= top;
    top = 0;
  }
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  // Clip to the source array.
  if (sx < 0) {
    // sx is negative here, so subtracting it moves the destination right to where source column 0
    // belongs: sx = -3 and left = 5 give left = 8.
    left -= sx;
    sx = 0;
  }
  if (sy < 0) {
    top -= sy;
    sy = 0;
  }
  right = std::min(right, left + (bufferSize.x - 1 - sx));
  bottom = std::min(bottom, top + (bufferSize.y - 1 - sy));
  // Stored before the empty test, so the caller gets the inverted rectangle even when no cell is
  // drawn.
  writeRegion = {toInt16(left), toInt16(top), toInt16(right), toInt16(bottom)};
  if (cells == nullptr || isEmpty(writeRegion)) return true;
  for (int y = top; y <= bottom; ++y) {
    const Cell* source = cells + static_cast<size_t>(sy + y - top) * bufferSize.x + sx;
    // The lambda takes each cell by value, so the caller's array stays as it was. A byte write
    // clears unicode because a nonzero value there would make rowUnicode prefer it to the byte.
    std::transform(source, source + (right - left + 1), &at(left, y), [wide](Cell c) {
      if (wide) {
        c.ch = c.unicode < 0x80 ? static_cast<uint8_t>(c.unicode) : '?';
      } else {
        c.unicode = 0;
      }
      return c;
    });
    cellsChanged(y, left, right);
  }
  return true;
}

bool ConsoleModel::scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                              const Cell& fill) {
  if (!isOutput(h)) return false;
  const Rect whole{0, 0, toInt16(width_ - 1), toInt16(height_ - 1)};
  const Rect source = clipTo(scroll, whole);
  if (isEmpty(source)) return false;
  const Rect limit = clip ? clipTo(*clip, whole) : whole;
  // The destination follows the cells that clipping kept.
  const int dx = destination.x + (source.left - scroll.left) - source.left;
  // Each offset comes down to the destination minus the unclipped corner. Scrolling rows -1..3 to
  // row 4 gives source.top = 0 and dy = 4 + 1 - 0 = 5, so row 0 lands on row 5, just below the
  // place of the missing row -1.
  const int dy = destination.y + (source.top - scroll.top) - source.top;

  // Source and destination may overlap, so the source is copied out before any cell changes.
  std::vector<Cell> saved;
  saved.reserve(static_cast<size_t>(source.right - source.left + 1) * (source.bottom - source.top + 1));
  for (int y = source.top; y <= source.bottom; ++y)
    for (int x = source.left; x <= source.right; ++x) saved.push_back(at(x, y));

  std::vector<bool> touched(static_cast<size_t>(height_), false);
  // Fills the source wherever the clip allows. This must come before the copy, which then
  // overwrites the part it covers and leaves the fill visible in the rest.
  for (int y = source.top; y <= source.bottom; ++y) {
    for (int x = source.left; x <= source.right; ++x) {
      if (contains(limit, x, y)) {
        at(x, y) = fill;
        touched[y] = true;
      }
    }
  }
  // Counts through saved in the order it was filled, advancing for skipped cells too so that it
  // stays in step with x and y.
  size_t i = 0;
  for (int y = source.top; y <= source.bottom; ++y) {
    for (int x = source.left; x <= source.right; ++x, ++i) {
      const int tx = x + dx, ty = y + dy;
      if (inBuffer(tx, ty) && contains(limit, tx, ty)) {
        at(tx, ty) = saved[i];
        touched[ty] = true;
      }
    }
  }
  // Reports a touched row once, after both passes, across the full width of the clip; the range
  // can include columns that kept their contents.
  for (int y = 0; y < height_; ++y) {
    if (touched[y]) cellsChanged(y, limit.left, limit.right);
  }
  return true;
}

// Splits a linear run at row ends. At width 80, start 70 and count 20 report columns 70..79 of row
// 0, then columns 0..9 of row 1. A count of 0 reports nothing.
void ConsoleModel::reportRun(size_t start, size_t count) {
  const size_t w = static_cast<size_t>(width_);
  for (size_t k = start; k < start + count;) {
    const size_t rowEnd = std::min(start + count, k - k % w + w);
    cellsChanged(static_cast<int>(k / w), static_cast<int>(k % w), static_cast<int>((rowEnd - 1) % w));
    k = rowEnd;
  }
}

bool ConsoleModel::fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at_,
                                              uint32_t& written) {
  written = 0;
  if (!isOutput(h) || !inBuffer(at_.x, at_.y)) return false;
  const size_t start = static_cast<size_t>(at_.y) * width_ + at_.x;
  // The start has been checked to lie inside the buffer, so the subtraction cannot wrap and at
  // least one cell remains.
  const size_t n = std::min<size_t>(length, cells_.size() - start);
  for (size_t k = start; k < start + n; ++k) cells_[k].attributes = attributes;
  reportRun(start, n);
  written = static_cast<uint32_t>(n);
  return true;
}

bool ConsoleModel::fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at_,
                                               uint32_t& written) {
  written = 0;
  if (!isOutput(h) || !inBuffer(at_.x, at_.y)) return false;
  const size_t start = static_cast<size_t>(at_.y) * width_ + at_.x;
  const size_t n = std::min<size_t>(length, cells_.size() - start);
  // Keeps the attribute but rebuilds the cell, which resets unicode to 0 and turns a cell written
  // wide back into a byte cell.
  for (size_t k = start; k < start + n; ++k) cells_[k] = Cell{ch, cells_[k].attributes};
  reportRun(start, n);
  written = static_cast<uint32_t>(n);
  return true;
}

bool ConsoleModel::setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) {
  if (!isOutput(h)) return false;
  Rect r = window;
  if (!absolute) {
    // The offsets apply to each edge separately, so a relative call can resize as well as move:
    // rows 0..24 with top +5 and bottom +5 become 5..29, with bottom +0 they become 5..24.
    r = {toInt16(window_.left + window.left), toInt16(window_.top + window.top), toInt16(window_.right + window.right),
         toInt16(window_.bottom + window.bottom)};
  }
  if (r.left < 0 || r.top < 0 || r.right > width_ - 1 || r.bottom > height_ - 1) return false;
  if (r.right <= r.left || r.bottom <= r.top) return false;
  if (r.right - r.left + 1 > maximumWindow_.x || r.bottom - r.top + 1 > maximumWindow_.y) return false;
  // Reached only when every check has passed, so a refused rectangle leaves the old window in
  // place.
  window_ = r;
  return true;
}

bool ConsoleModel::writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) {
  written = 0;
  // Compares the handle directly instead of calling isOutput, which is false for redirected
  // output, where bytes are still accepted.
  if (h != kOutputHandle) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (outputIsConsole_) {
    writeConsoleBytes(bytes, size);
    written = size;
    return true;
  }
  fileOutput_.append(reinterpret_cast<const char*>(bytes), size);
  written = size;
  return true;
}

// Moves rows 1 to the last onto row 0 and lets the scroll's fill blank the vacated last row.
void ConsoleModel::scrollBufferUpOne() {
  const Rect source{0, 1, toInt16(width_ - 1), toInt16(height_ - 1)};
  if (height_ > 1) {
    scrollConsoleScreenBufferA(kOutputHandle, source, nullptr, {0, 0}, Cell{' ', attributes_});
  } else {
    // A buffer of one row has no row 1 to move, and the scroll would fail on an empty source, so
    // the row is blanked in place. Two fills are needed because the character fill keeps the old
    // attributes.
    uint32_t n = 0;
    fillConsoleOutputCharacterA(kOutputHandle, ' ', static_cast<uint32_t>(width_), {0, 0}, n);
    fillConsoleOutputAttribute(kOutputHandle, attributes_, static_cast<uint32_t>(width_), {0, 0}, n);
  }
}

// Works on local x and y and stores the cursor once at the end. During the cellsChanged calls in
// between, cursor_ still holds the starting position, and the window follows only the final one.
void ConsoleModel::writeConsoleBytes(const uint8_t* bytes, uint32_t size) {
  const bool processed = (outputMode_ & kEnableProcessedOutput) != 0;
  const bool wrap = (outputMode_ & kEnableWrapAtEolOutput) != 0;
  int x = cursor_.x, y = cursor_.y;
  auto nextRow = [&] {
    x = 0;
    // On the last row y stays put, since the contents move up beneath it.
    if (y == height_ - 1) {
      scrollBufferUpOne();
    } else {
      ++y;
    }
  };
  auto put = [&](uint8_t b) {
    at(x, y) = Cell{b, attributes_};
    cellsChanged(y, x, x);
    // With wrap on, filling the last column moves to the next row at once, not when the next byte
    // arrives. With wrap off, x stays there and later bytes overwrite that cell.
    if (x < width_ - 1) {
      ++x;
    } else if (wrap) {
      nextRow();
    }
  };
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t b = bytes[i];
    if (!processed) {
      put(b);
      continue;
    }
    switch (b) {
      case 7:
        break;
      case 8:
        if (x > 0) --x;
        break;
      case 9:
        // A tab writes blanks over the cells it passes. The count is fixed before the loop and
        // capped at the row's end: from x = 5 it is 3, and from x = 17 in a 20-column buffer it is
        // min(7, 3) = 3, so no blank spills onto the next row.
        for (int n = std::min(8 - x % 8, width_ - x); n > 0; --n) put(' ');
        break;
      case 10:
        nextRow();
        break;
      case 13:
        x = 0;
        break;
      default:
        put(b);
    }
  }
  cursor_ = {toInt16(x), toInt16(y)};
  showPosition(x, y);
}

bool ConsoleModel::beep(uint32_t frequency, uint32_t duration) {
  beeps_.emplace_back(frequency, duration);
  return true;
}

// An empty queue still returns true and leaves record untouched, so callers must test count before
// using it.
bool ConsoleModel::peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  count = 0;
  if (!isInput(h)) return false;
  if (!input_.empty()) {
    record = input_.front();
    count = 1;
  }
  return true;
}

bool ConsoleModel::readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  count = 0;
  if (!isInput(h)) return false;
  if (!input_.empty()) {
    record = input_.front();
    input_.pop_front();
    count = 1;
  }
  return true;
}

uint32_t ConsoleModel::mapVirtualKeyA(uint32_t code, uint32_t mapType) { return usLayoutMapVirtualKey(code, mapType); }

bool ConsoleModel::setConsoleCtrlHandler(CtrlHandler handler, bool add) {
  if (handler == nullptr) return true;  // Ctrl+C ignored or not: no event of the model needs it
  if (add) {
    handlers_.push_back(handler);
    return true;
  }
  // Searches from the newest registration, so a handler added twice loses its later entry first.
  for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
    if (*it == handler) {
      // A reverse iterator's base() points one element past the one it refers to; stepping on
      // first yields the forward iterator that erase needs for this very element.
      handlers_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

bool ConsoleModel::waitForInput(Handle h, int) { return isInput(h) && !input_.empty(); }

bool ConsoleModel::raiseCtrlEvent(uint32_t ctrlType) {
  // Iterates over a copy, so a handler may register or remove handlers while it runs without
  // invalidating the loop.
  const std::vector<CtrlHandler> handlers = handlers_;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((*it)(ctrlType)) return true;
  }
  return false;
}

void ConsoleModel::pushKey(uint16_t virtualKey, uint16_t scanCode, uint8_t ch, uint32_t state, bool withRelease) {
  InputRecord record;
  record.eventType = kKeyEvent;
  // Leaves unicodeChar at 0, so such a key carries its character only as the byte ch.
  record.keyEvent = {true, 1, virtualKey, scanCode, ch, state};
  input_.push_back(record);
  if (withRelease) {
    record.keyEvent.keyDown = false;
    input_.push_back(record);
  }
}

void ConsoleModel::resizeWindow(int height) {
  const int rows = std::clamp(height, 1, height_);
  int top = window_.top;
  // In a 50-row buffer with top = 30 and 25 rows wanted, 55 passes the end, so top becomes 25 and
  // the window shows rows 25..49.
  if (top + rows > height_) top = height_ - rows;
  window_.top = toInt16(top);
  window_.bottom = toInt16(top + rows - 1);
  // Raised but never lowered here, so setConsoleWindowInfo will accept the new height and still
  // accepts an earlier, taller one.
  maximumWindow_.y = std::max(maximumWindow_.y, toInt16(rows));
}

void ConsoleModel::resizeBuffer(int width, int height) {
  const int newWidth = std::clamp(width, 1, 0x7FFF);
  const int newHeight = std::clamp(height, 1, 0x7FFF);
  // Rows to discard at the top so that the cursor's row survives. With the cursor on row 40 and 25
  // new rows, 41 - 25 = 16 rows go, and old row 40 becomes row 24.
  const int dropped = std::max(0, cursor_.y + 1 - newHeight);
  std::vector<Cell> cells(static_cast<size_t>(newWidth) * newHeight);
  for (int y = 0; y < newHeight && y + dropped < height_; ++y) {
    for (int x = 0; x < newWidth && x < width_; ++x) {
      // cell() indexes with the old width_ while the target uses newWidth, so the members may
      // change only after this copy is done.
      cells[static_cast<size_t>(y) * newWidth + x] = cell(x, y + dropped);
    }
  }
  cells_ = std::move(cells);
  width_ = newWidth;
  height_ = newHeight;
  window_ = {0, 0, toInt16(width_ - 1), toInt16(height_ - 1)};
  maximumWindow_ = {toInt16(width_), toInt16(height_)};
  cursor_ = {toInt16(std::min<int>(cursor_.x, width_ - 1)), toInt16(std::max(0, cursor_.y - dropped))};
  // Runs once size, window and cursor are all updated, so a subclass reading them in the hook sees
  // the new state.
  for (int y = 0; y < height_; ++y) cellsChanged(y, 0, width_ - 1);
  InputRecord record;
  record.eventType = kWindowBufferSizeEvent;
  record.windowBufferSize = {toInt16(width_), toInt16(height_)};
  input_.push_back(record);
}

void ConsoleModel::setCursorPosition(int x, int y) {
  if (inBuffer(x, y)) cursor_ = {toInt16(x), toInt16(y)};
}

void ConsoleModel::putText(int x, int y, const std::string& s, uint16_t attributes) {
  if (!inBuffer(x, y)) return;
  // Text running past the right edge is cut off there, not wrapped.
  const int end = std::min(width_, x + static_cast<int>(s.size()));
  for (int i = x; i < end; ++i) at(i, y) = Cell{static_cast<uint8_t>(s[i - x]), attributes};
  if (end > x) cellsChanged(y, x, end - 1);
}

std::string ConsoleModel::rowText(int y) const {
  std::string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) text.push_back(static_cast<char>(cell(x, y).ch));
  return text;
}

std::u16string ConsoleModel::rowUnicode(int y) const {
  std::u16string text;
  if (y < 0 || y >= height_) return text;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cell(x, y);
    // A unicode of 0 marks a byte cell. Its byte is widened by value, with no conversion from the
    // output code page.
    text.push_back(c.unicode != 0 ? c.unicode : static_cast<char16_t>(c.ch));
  }
  return text;
}

std::vector<uint16_t> ConsoleModel::rowAttributes(int y) const {
  std::vector<uint16_t> attributes;
  if (y < 0 || y >= height_) return attributes;
  for (int x = 0; x < width_; ++x) attributes.push_back(cell(x, y).attributes);
  return attributes;
}

// The constructor does not report its initial blanks, so a subclass that mirrors cells has to
// account for them itself.
void ConsoleModel::cellsChanged(int, int, int) {}

}  // namespace console
