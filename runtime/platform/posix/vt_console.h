// The POSIX console: the console functions on an xterm-compatible terminal. The provider
// holds a console model, which is authoritative; every change to it reaches the terminal
// through the screen (vt_screen.h), keys come from the terminal through the decoder
// (vt_input.h), and the tty itself (modes, signals, putting it back) is vt_tty.h.
//
// Output is gathered and sent as one frame when the program is about to wait for input or
// ends. Nothing is read from the terminal until a menu needs it: the cursor position is
// asked (CSI 6n) when a caller is about to rely on it (learnCursorPosition), and the menu
// modes go on then or at the first input call, so a run that shows no menu leaves keys
// typed ahead to the shell. Where the output is a terminal not used as a console
// (TERM=dumb), text goes out with its control bytes replaced by '?'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console_model.h"
#include "forwarding_console.h"
#include "vt_input.h"
#include "vt_screen.h"
#include "vt_tty.h"

namespace console {

/// The bytes with every control byte replaced by '?': C0 (0x00-0x1F), DEL, C1 (0x80-0x9F)
/// where it stands alone, and C1 written as UTF-8 (C2 80 - C2 9F, one '?'); an invisible
/// character (terminal_text.h) and the byte 0xFF become one '?' too. Other UTF-8 and other
/// bytes pass unchanged.
std::string replaceControlBytes(std::string_view bytes);

class VtConsole : public ForwardingConsole {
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

  // The console functions this provider does otherwise than its model (the others go to the
  // model once the terminal is set up).
  // Output: what the terminal itself must do or be told at once.
  bool setConsoleCursorInfo(Handle h, const CursorInfo& info) override;
  bool setConsoleCursorPosition(Handle h, Coord position) override;
  bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                  const Cell& fill) override;
  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override;
  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override;
  bool beep(uint32_t frequency, uint32_t duration) override;
  bool cursorPositionKnown(Handle h) override;
  void learnCursorPosition(Handle h) override;
  /// Processed input taken off the input mode makes the tty read Ctrl+C as a key
  /// (interruptAsKeyModes) while the menu modes are on. A program that did so waits less at
  /// its end for the rest of a key split by a slow link, so that its Escape ends it at once.
  bool setConsoleMode(Handle h, uint32_t mode) override;
  // Input: keys read from the terminal into the model first.
  bool waitForInput(Handle h, int timeoutMs) override;
  bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;
  bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override;

  /// The console model the terminal mirrors.
  const ConsoleModel& model() const;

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
  /// The terminal now has width x height cells (SIGWINCH): the model gets the new size
  /// (and queues its size event), and the next flush repaints the terminal from it.
  void terminalResized(int width, int height);

  /// Work of the process's terminal that the signal handlers leave to the main thread.
  void serviceSignals();
  /// At normal process exit: the last output, the rest of a split key consumed, then the
  /// terminal modes put back.
  void shutDown();

 protected:
  /// The model, the terminal set up first.
  ConsoleApi& target() override;

 private:
  class MirroredModel;

  void ensureSetUp();
  bool outputIsConsole() const;
  bool inputIsConsole() const;
  void setUpTty();
  void createModel(int width, int height);
  /// The menu needs keys: the tty gets the menu modes.
  void startMenuInput();
  /// Gives the tty the menu modes and notes the keys typed ahead under the saved ones.
  void enterMenuModes();
  /// Reads what the terminal sent within timeoutMs into the decoder; false when nothing came.
  bool readInput(int timeoutMs);
  void pumpInput();
  /// The input tty hung up: it is no console from now on.
  void inputGone();
  void send(std::string_view bytes);
  bool waitForCursorReport(int& row, int& column);
  void drainRestOfSplitKey();
  bool isWholeScreenScrollUp(const Rect& scroll, const Rect* clip, Coord destination, int& n) const;

  bool setUp_ = false;
  Sink sink_;
  std::unique_ptr<VtTty> tty_;  // the process's terminal; none for a test terminal
  std::unique_ptr<VtScreen> screen_;
  std::unique_ptr<MirroredModel> model_;
  VtInputDecoder decoder_;
  long long lastInputMs_ = 0;
  int lineFeedEnterBytes_ = 0;  // bytes still to read that were typed before the menu modes
  bool cursorKnown_ = false;    // the model's cursor is where the terminal's is
  bool menuInput_ = false;      // the menu modes were asked for
  bool inputDead_ = false;      // the input tty hung up: poll it no more
  bool inBackground_ = false;   // output held back until the process is in the foreground
  bool quickEnd_ = false;       // Ctrl+C was read as a key: the short wait for a split key's rest
};

}  // namespace console
