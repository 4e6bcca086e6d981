// The process's terminal device for the VT console: which of the standard descriptors are
// terminals, the terminal's size, its modes while the menu waits for keys, the signals that
// concern it, and putting it back as it was found on every way out.
//
// Modes: nothing is changed until the menu needs keys or the cursor position; then the tty
// gets the menu modes (no echo, no line editing, no suspend character, ISIG kept) with
// TCSANOW, so keys typed ahead stay in the input. They are put back at the end, on Ctrl+C,
// Ctrl+\, SIGTERM, SIGHUP and on a stop; a program continued in the background leaves the
// tty alone until it is in the foreground again.
//
// Signals: SIGINT and SIGQUIT end the process at once (their default action) after the
// modes, colours, autowrap and cursor are put back. SIGTERM and SIGHUP do the same before
// the menu; while the menu waits they only set a flag and wake the main thread, which runs
// the console control handlers first. SIGTSTP puts the terminal back and stops; SIGCONT and
// SIGWINCH set flags for the main thread. Handlers do only async-signal-safe work.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

/// What the terminal shows by default and the program may have changed: default colours,
/// autowrap on, cursor shown.
inline constexpr char kTerminalDefaults[] = "\x1b[0m\x1b[?7h\x1b[?25h";

class VtTty {
 public:
  /// What the signal handlers left for the main thread since the last call.
  struct Signals {
    bool hangup = false;     ///< SIGHUP while the menu waits: the console was closed
    bool terminate = false;  ///< SIGTERM while the menu waits: shut-down
    bool continued = false;  ///< SIGCONT
    bool resized = false;    ///< SIGWINCH
  };

  /// Looks at descriptors 0 and 1 and at TERM; touches nothing.
  VtTty();
  VtTty(const VtTty&) = delete;
  VtTty& operator=(const VtTty&) = delete;

  /// Standard output is a terminal (whatever TERM says).
  bool outputIsTerminal() const { return outTerminal_; }
  /// Standard output is a terminal used as a console: TERM is not "dumb".
  bool outputIsConsole() const { return outConsole_; }
  /// Standard input is a terminal: keys can come.
  bool inputIsTerminal() const { return inTerminal_; }
  int inputFd() const { return 0; }
  /// The byte of the erase key (VERASE), 0 when unknown.
  uint8_t eraseByte() const { return eraseByte_; }

  /// The terminal's size from TIOCGWINSZ; false when it reports none.
  bool size(int& width, int& height) const;

  /// Installs the signal handlers (once). From now on every way out puts the terminal back.
  void installSignalHandlers();
  /// Gives the tty the menu modes (once; again after a stop). Also marks that the menu
  /// waits: SIGTERM and SIGHUP are left to the main thread from now on.
  void enterMenuModes();
  bool menuModesOn() const;
  /// The bytes waiting in the input that came in under the saved modes, when those turn a
  /// typed CR (Enter) into LF (ICRNL): an LF among them is the Enter key. 0 otherwise.
  int bytesTypedAsLineFeedEnter() const;
  /// Puts the saved modes back when the menu modes are on.
  void restoreModes();
  /// True unless the terminal is known to have another foreground process group.
  bool isForeground() const;

  /// Takes what the handlers left (and empties the wake-up pipe).
  Signals takeSignals();
  /// A descriptor that becomes readable when a handler left something; -1 when none.
  int wakeFd() const;

  /// Writes all bytes to standard output (short writes and EINTR retried; an error drops the rest).
  static void write(std::string_view bytes);
  /// The way out of a close or shut-down: the modes and the terminal defaults put back,
  /// then the process ends by sig with its default action.
  [[noreturn]] void endBy(int sig);

 private:
  bool outTerminal_ = false;
  bool outConsole_ = false;
  bool inTerminal_ = false;
  uint8_t eraseByte_ = 0;
};

}  // namespace console
