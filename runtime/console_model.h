// An in-memory Windows console: a screen buffer of cells with a window onto it, a cursor,
// the current attribute, the console modes, an input event queue and a log of beeps, with
// the documented semantics of each console function. Tests construct one and read back
// cells, attributes and cursor; the POSIX VT provider keeps one as the shadow of the tty.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console_api.h"

namespace console {

class ConsoleModel : public ConsoleApi {
 public:
  /// A buffer of width x height cells (blanks in attribute 7), the window showing rows
  /// 0..windowHeight-1 (the whole buffer when windowHeight is 0), cursor at (0, 0), visible,
  /// size 25, input mode 0x1F7, output mode 0x3.
  ConsoleModel(int width = 80, int height = 25, int windowHeight = 0);

  // ConsoleApi
  Handle getStdHandle(StdHandle which) override;
  bool getConsoleMode(Handle h, uint32_t& mode) override;
  bool setConsoleMode(Handle h, uint32_t mode) override;
  bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) override;
  bool setConsoleCursorPosition(Handle h, Coord position) override;
  bool getConsoleCursorInfo(Handle h, CursorInfo& info) override;
  bool setConsoleCursorInfo(Handle h, const CursorInfo& info) override;
  bool setConsoleTextAttribute(Handle h, uint16_t attributes) override;
  bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override;
  bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                  const Cell& fill) override;
  bool fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                  uint32_t& written) override;
  bool fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at,
                                   uint32_t& written) override;
  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override;
  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override;
  bool beep(uint32_t frequency, uint32_t duration) override;
  bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;
  bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;
  uint32_t mapVirtualKeyA(uint32_t code, uint32_t mapType) override;
  bool setConsoleCtrlHandler(CtrlHandler handler, bool add) override;
  bool waitForInput(Handle h, int timeoutMs) override;

  // What a test sets up.
  /// Output is no console: every output function fails, writeFile appends to fileOutput().
  void setOutputIsConsole(bool isConsole) { outputIsConsole_ = isConsole; }
  /// Input is no console: every input function fails.
  void setInputIsConsole(bool isConsole) { inputIsConsole_ = isConsole; }
  /// Makes getConsoleScreenBufferInfo fail while the rest still works.
  void setBufferInfoFails(bool fails) { bufferInfoFails_ = fails; }
  /// Makes writeConsoleOutputA fail.
  void setWriteOutputFails(bool fails) { writeOutputFails_ = fails; }
  void pushInput(const InputRecord& record) { input_.push_back(record); }
  /// A key press (and, when withRelease, its release) as the console reports it.
  void pushKey(uint16_t virtualKey, uint16_t scanCode, uint8_t ch, uint32_t state = 0,
               bool withRelease = true);
  /// Resizes the window (not the buffer), as a user dragging the window's edge would.
  void resizeWindow(int height);
  void setCursorPosition(int x, int y) { cursor_ = {static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

  // What a test reads back.
  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& cell(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  /// The bytes of buffer row y, columns 0..width-1.
  std::string rowText(int y) const;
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
  /// How many writeConsoleOutputA calls succeeded (for tests of the work a print does).
  int writeOutputCalls() const { return writeOutputCalls_; }

 protected:
  bool isOutput(Handle h) const;
  bool isInput(Handle h) const;

  int width_;
  int height_;
  std::vector<Cell> cells_;
  Rect window_;
  Coord cursor_;
  CursorInfo cursorInfo_;
  uint16_t attributes_ = 7;
  uint32_t inputMode_ = 0x1F7;
  uint32_t outputMode_ = 0x3;
  bool outputIsConsole_ = true;
  bool inputIsConsole_ = true;
  bool bufferInfoFails_ = false;
  bool writeOutputFails_ = false;
  std::deque<InputRecord> input_;
  std::vector<std::pair<uint32_t, uint32_t>> beeps_;
  std::string fileOutput_;
  std::vector<CtrlHandler> handlers_;
  int writeOutputCalls_ = 0;
};

/// The US-layout answers of MapVirtualKeyA for MAPVK_VK_TO_CHAR (2) and MAPVK_VK_TO_VSC (0),
/// shared by the model and the VT provider.
uint32_t usLayoutMapVirtualKey(uint32_t code, uint32_t mapType);

}  // namespace console
