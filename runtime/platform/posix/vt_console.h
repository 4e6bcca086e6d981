// The POSIX console: a console model used as the shadow of a real xterm-compatible terminal.
// The model is authoritative; every change to it is mirrored to the tty, and tty bytes are
// decoded into key events (vt_input.h).
//
// Output is gathered and sent as the difference between the model and a copy of what the
// terminal shows, in one write, when the program is about to wait for input or ends.
// Sequences sent (ESC = 0x1B, CSI = ESC [):
//   CSI row;col H        CUP, cursor to a cell (1-based); always used after the last column
//   CSI 0;fg;bg m        SGR, the colours of an attribute; CSI 0 m for attribute 7 and at the
//                        end of every write
//   CSI ?25l / CSI ?25h  DECTCEM, cursor hidden / shown
//   CSI ?7l / CSI ?7h    DECAWM off while cells are written, so nothing wraps or scrolls
//   CSI K                erase to the end of the row, after a row holding UTF-8 text
//   CSI rows;1H + LF x n the whole screen scrolled up n rows (into the terminal's history)
//   CSI 2J               erase the screen before a repaint after the program was continued
//   CSI 6n               DSR, asked once at the start; the reply CSI row;col R is consumed
//   BEL                  Beep
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console_model.h"
#include "vt_input.h"

namespace console {

/// The SGR sequence for a console attribute (its low byte: colour bit 0 blue, 1 green,
/// 2 red, 3 bright; foreground + 16 * background): CSI 0 m for 7, else CSI 0;fg;bg m.
std::string sgrForAttribute(uint16_t attributes);

/// Appends how the byte of a cell looks on a UTF-8 terminal: 0x20..0x7E as they are,
/// every other byte as its code page 437 glyph in UTF-8 (never a control character).
void appendCellGlyph(std::string& out, uint8_t byte);

class VtConsole : public ConsoleModel {
 public:
  /// Receives the bytes of one write to the terminal.
  using Sink = std::function<void(std::string_view bytes)>;

  /// The process's terminal on file descriptors 0 and 1; nothing is touched until the
  /// first console call.
  VtConsole();
  /// A terminal of width x height whose writes go to sink and whose input comes through
  /// feedInput; ready at once, cursor at (0, 0), nothing shown yet.
  VtConsole(int width, int height, Sink sink);
  ~VtConsole() override;
  VtConsole(const VtConsole&) = delete;
  VtConsole& operator=(const VtConsole&) = delete;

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

  /// Sends what the terminal does not show yet, and the cursor, in one write (none when
  /// nothing changed).
  void flush();
  /// Forgets what the terminal shows: the next flush erases it and paints every cell the
  /// program has written (after the process was stopped and continued).
  void repaintAll();

  /// Test terminal: bytes as if typed.
  void feedInput(std::string_view bytes);
  /// Test terminal: the wait that tells a lone ESC from a sequence has passed.
  void inputWaitPassed();

  /// Work of the process's terminal that the signal handlers leave to the main thread.
  void serviceSignals();
  /// At normal process exit: the last output, then the terminal modes put back.
  void shutDown();

 protected:
  /// Every cell the model changes is one the terminal must show.
  void cellsChanged(int y, int left, int right) override;

 private:
  struct Shown {
    uint8_t ch = ' ';
    uint16_t attributes = 7;
    bool known = false;  ///< the terminal is known to show ch in attributes
  };

  void ensureSetUp();
  void setUpTty();
  void resetState(int width, int height);
  void markPainted(int x, int y, int count);
  void render();
  void renderRow(int y);
  void renderWholeRow(int y);
  void moveTo(int x, int y);
  void setSgr(uint16_t attributes);
  bool rowHasUtf8(int y) const;
  void pumpInput();
  /// The input tty hung up: it is no console from now on.
  void inputGone();
  void send(std::string_view bytes);
  bool queryCursor(int& row, int& column);
  bool isWholeScreenScrollUp(const Rect& scroll, const Rect* clip, Coord destination, int& n) const;

  bool setUp_ = false;
  bool real_ = false;
  Sink sink_;
  int outFd_ = -1;
  int inFd_ = -1;
  VtInputDecoder decoder_;
  long long lastInputMs_ = 0;

  std::string out_;               // gathered, not yet written
  std::vector<uint8_t> painted_;  // the program has written this cell
  std::vector<Shown> shown_;      // what the terminal shows
  std::vector<uint8_t> shownUtf8_;  // the terminal's row holds UTF-8 text (columns differ)
  int termX_ = 0;
  int termY_ = 0;
  bool termPosKnown_ = false;
  int termSgr_ = -1;  // low attribute byte the terminal uses; -1 unknown
  bool termCursorVisible_ = true;
  bool clearPending_ = false;
  bool inputDead_ = false;     // the input tty hung up: poll it no more
  bool nativeScroll_ = false;  // the terminal itself moves the rows being reported
};

}  // namespace console
