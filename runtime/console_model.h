// An in-memory Windows console: a screen buffer of cells with a window onto it, a cursor,
// the current attribute, the console modes, an input event queue and a log of beeps, with
// the documented semantics of each console function. Tests construct one and read back
// cells, attributes and cursor; the POSIX VT provider keeps one as the shadow of the tty.
//
// Every function that changes cells reports them through the virtual hook cellsChanged(),
// row by row, after the change: a subclass that mirrors the model elsewhere (the VT
// provider's shadow) follows it there. Cursor, cursor info, window and attribute have no
// hook: read them when mirroring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console_api.h"
#include "keyboard.h"

namespace console {

class ConsoleModel : public ConsoleApi {
 public:
  /// The handles getStdHandle gives (also when input or output is no console, as a
  /// redirected handle would be).
  static constexpr Handle kInputHandle = 3;
  static constexpr Handle kOutputHandle = 7;

  /// The input mode of a new console (0x1F7): processed, line, echo and mouse input, insert
  /// and quick-edit mode, extended flags and auto position; no window input.
  static constexpr uint32_t kDefaultInputMode = kEnableProcessedInput | kEnableLineInput | kEnableEchoInput |
                                                kEnableMouseInput | kEnableInsertMode | kEnableQuickEditMode |
                                                kEnableExtendedFlags | kEnableAutoPosition;
  /// The output mode of a new console (0x3): processed output, wrap at the end of a row.
  static constexpr uint32_t kDefaultOutputMode = kEnableProcessedOutput | kEnableWrapAtEolOutput;

  /// A buffer of width x height cells (blanks in attribute 7), the window showing rows
  /// 0..windowHeight-1 (the whole buffer when windowHeight is 0 or taller than the buffer),
  /// cursor at (0, 0), visible, size 25, the default modes. The maximum window size is the
  /// window's size.
  explicit ConsoleModel(int width = 80, int height = 25, int windowHeight = 0);

  // ConsoleApi
  Handle getStdHandle(StdHandle which) override;
  bool getConsoleMode(Handle h, uint32_t& mode) override;
  bool setConsoleMode(Handle h, uint32_t mode) override;
  bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) override;
  /// Refuses a position outside the buffer; moves the window by the least number of rows
  /// and columns that shows the cursor.
  bool setConsoleCursorPosition(Handle h, Coord position) override;
  bool getConsoleCursorInfo(Handle h, CursorInfo& info) override;
  /// Refuses a size outside 1..100 and then changes nothing.
  bool setConsoleCursorInfo(Handle h, const CursorInfo& info) override;
  bool setConsoleTextAttribute(Handle h, uint16_t attributes) override;
  /// Copies the part of the destination that lies inside the buffer and has a source cell;
  /// writeRegion becomes that part (right < left or bottom < top when nothing was written).
  bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override;
  /// The same with the cells' UTF-16 characters, kept as they are (a wide one in the two
  /// cells the caller gives it); the byte of such a cell is the character below 0x80, '?'
  /// above.
  bool writeConsoleOutputW(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override;
  /// The code page setOutputCodePage set (437 at first).
  uint32_t getConsoleOutputCP() override { return outputCodePage_; }
  /// Copies the source (clipped to the buffer) to the destination, fills the cells of the
  /// source that the copy does not cover, and changes nothing outside the clip. Fails when
  /// the source has no cell inside the buffer.
  bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                  const Cell& fill) override;
  /// Both fills run in reading order from at, continue on the next row and stop at the end
  /// of the buffer; written is the number of cells set. A start outside the buffer fails.
  bool fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                  uint32_t& written) override;
  bool fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at,
                                   uint32_t& written) override;
  /// Absolute: window is the new window. Relative: its members are added to the present
  /// ones. Refuses a rectangle that leaves the buffer, is empty, inverted, one row or one
  /// column, or exceeds the maximum window size.
  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override;
  /// No console on the output: the bytes are appended to fileOutput(). A console: the
  /// bytes are written at the cursor in the current attribute, with the processed-output
  /// rules (7 writes nothing, 8 back one column, 9 to the next multiple of 8, 10 to column 0
  /// of the next row, 13 to column 0) and the wrap at the end of a row when the output mode
  /// asks for them; past the last row the buffer's contents move up one row.
  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override;
  /// Logged in beeps(); never waits.
  bool beep(uint32_t frequency, uint32_t duration) override;
  /// Never waits; count 0 when nothing is pending.
  bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;
  /// Removes the oldest pending event; the model never blocks, so count is 0 when none is.
  bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;
  /// usLayoutMapVirtualKey.
  uint32_t mapVirtualKeyA(uint32_t code, uint32_t mapType) override;
  /// Adds a handler (or, with handler nullptr, the ignoring of Ctrl+C) or removes one;
  /// removing a handler that is not registered fails.
  bool setConsoleCtrlHandler(CtrlHandler handler, bool add) override;
  /// Returns at once: true when input is pending on the console input.
  bool waitForInput(Handle h, int timeoutMs) override;

  // What a test sets up.
  /// Output is no console: every output function fails, writeFile appends to fileOutput().
  void setOutputIsConsole(bool isConsole) { outputIsConsole_ = isConsole; }
  /// Input is no console: every input function fails.
  void setInputIsConsole(bool isConsole) { inputIsConsole_ = isConsole; }
  void setOutputCodePage(uint32_t codePage) { outputCodePage_ = codePage; }
  void pushInput(const InputRecord& record) { input_.push_back(record); }
  /// A key press (and, when withRelease, its release) as the console reports it.
  void pushKey(uint16_t virtualKey, uint16_t scanCode, uint8_t ch, uint32_t state = 0,
               bool withRelease = true);
  /// Gives the window a new height (not the buffer), as a user dragging the window's edge
  /// would: the top stays unless the window would leave the buffer. The maximum window size
  /// grows to fit.
  void resizeWindow(int height);
  /// Gives the buffer a new size, as a terminal or console window resized by the user
  /// does: the window becomes the whole new buffer; cells keep their place where they fit,
  /// new cells are blanks in attribute 7; when the new buffer is too short for the
  /// cursor's row, rows leave at the top so that the cursor stays on its row's contents.
  /// The cursor is then clamped into the buffer, and a kWindowBufferSizeEvent record with
  /// the new size is appended to the input queue. Every cell counts as changed.
  void resizeBuffer(int width, int height);
  /// Puts the cursor anywhere inside the buffer, the window untouched.
  void setCursorPosition(int x, int y);
  /// Writes the bytes of s from (x, y) in attribute, on that row only (test set-up).
  void putText(int x, int y, const std::string& s, uint16_t attributes = 7);

  // What a test reads back.
  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& cell(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  /// The bytes of buffer row y, columns 0..width-1.
  std::string rowText(int y) const;
  /// The characters of buffer row y: each cell's UTF-16 character, a byte cell's byte as
  /// it is.
  std::u16string rowUnicode(int y) const;
  /// The attribute of every cell of row y.
  std::vector<uint16_t> rowAttributes(int y) const;
  Coord cursor() const { return cursor_; }
  bool cursorVisible() const { return cursorInfo_.visible; }
  const CursorInfo& cursorInfo() const { return cursorInfo_; }
  Rect window() const { return window_; }
  uint16_t textAttributes() const { return attributes_; }
  uint32_t inputMode() const { return inputMode_; }
  const std::vector<std::pair<uint32_t, uint32_t>>& beeps() const { return beeps_; }
  const std::string& fileOutput() const { return fileOutput_; }
  size_t pendingInput() const { return input_.size(); }
  const std::vector<CtrlHandler>& ctrlHandlers() const { return handlers_; }
  /// Calls the registered control handlers, last registered first, until one handles
  /// ctrlType; true when one did.
  bool raiseCtrlEvent(uint32_t ctrlType);

 protected:
  /// After cells of row y, columns left..right, changed. Does nothing here.
  virtual void cellsChanged(int y, int left, int right);

  bool writeOutput(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord, Rect& writeRegion, bool wide);
  bool isOutput(Handle h) const;
  bool isInput(Handle h) const;
  bool inBuffer(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y) * width_ + x]; }
  /// Moves the window by the least amount that shows (x, y).
  void showPosition(int x, int y);
  /// The processed output of writeFile on the console.
  void writeConsoleBytes(const uint8_t* bytes, uint32_t size);
  /// Reports count cells from linear index start through cellsChanged, row by row.
  void reportRun(size_t start, size_t count);
  /// Moves the buffer's contents up one row, the last row blank in the current attribute.
  void scrollBufferUpOne();

  int width_;
  int height_;
  std::vector<Cell> cells_;
  Rect window_;
  Coord maximumWindow_;
  Coord cursor_;
  CursorInfo cursorInfo_;
  uint16_t attributes_ = 7;
  uint32_t inputMode_ = kDefaultInputMode;
  uint32_t outputMode_ = kDefaultOutputMode;
  uint32_t outputCodePage_ = 437;
  bool outputIsConsole_ = true;
  bool inputIsConsole_ = true;
  std::deque<InputRecord> input_;
  std::vector<std::pair<uint32_t, uint32_t>> beeps_;
  std::string fileOutput_;
  std::vector<CtrlHandler> handlers_;
};

}  // namespace console
