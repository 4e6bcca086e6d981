// The process's terminal device for the VT console: which of the standard descriptors are
// terminals, the terminal's size, its modes while the menu waits for keys, and putting it
// back as it was found on every way out.
//
// Modes: nothing is changed until the menu needs keys or the cursor position; then the tty
// gets the menu modes (no echo, no line editing, no suspend character, ISIG kept) with
// TCSANOW, so keys typed ahead stay in the input. They are put back at the end, on Ctrl+C,
// Ctrl+\, SIGTERM, SIGHUP and on a stop; a program continued in the background leaves the
// tty alone until it is in the foreground again.
//
// Signals are the signal owner's (signal_owner.h): this room registers putting the terminal
// back as the clean-up of every way out, and asks that SIGTERM and SIGHUP be left to the main
// thread while the menu waits (it then runs the console control handlers first).
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string_view>

namespace console {

/// What the terminal shows by default and the program may have changed: default colours,
/// autowrap on, cursor shown.
inline constexpr char kTerminalDefaults[] = "\x1b[0m\x1b[?7h\x1b[?25h";

/// The modes the menu gives a tty whose modes were saved: bytes as they come and unseen,
/// Enter CR and Ctrl+J LF, no suspend character, no flow control, all 8 bits, reads that
/// never block; Ctrl+C and Ctrl+\ stay signals.
termios menuModes(const termios& saved);
/// The menu modes with the interrupt character off: Ctrl+C comes in as a key (byte 3) for a
/// menu that ends itself on it; Ctrl+\ stays a signal.
termios interruptAsKeyModes(const termios& saved);

class VtTty {
 public:
  /// Looks at descriptors 0 and 1 and at TERM; touches nothing.
  VtTty();
  /// Leaves the tty in its saved modes, and the signals' clean-up to no one.
  ~VtTty();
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

  /// Saves the tty's modes and makes putting this terminal back the terminal clean-up of
  /// every signal (once). From now on every way out puts the terminal back.
  void registerCleanUp();
  /// Gives the tty the menu modes (once; again after a stop). Also marks that the menu
  /// waits: SIGTERM and SIGHUP are left to the main thread from now on.
  void enterMenuModes();
  bool menuModesOn() const;
  /// On: the menu modes are interruptAsKeyModes from now on (at once when they are on);
  /// off: menuModes again.
  void setInterruptAsKey(bool on);
  /// The bytes waiting in the input that came in under the saved modes, when those turn a
  /// typed CR (Enter) into LF (ICRNL): an LF among them is the Enter key. 0 otherwise.
  int bytesTypedAsLineFeedEnter() const;
  /// Puts the saved modes back when the menu modes are on.
  void restoreModes();
  /// True unless the terminal is known to have another foreground process group.
  bool isForeground() const;

  /// Writes all bytes to standard output (short writes and EINTR retried; an error drops the rest).
  static void write(std::string_view bytes);
  /// The way out of a close or shut-down: the clean-ups (the modes and the terminal defaults
  /// put back among them), then the process ends by sig with its default action.
  [[noreturn]] static void endBy(int sig);

 private:
  /// The clean-up: the saved modes and the terminal defaults back, as far as this process
  /// changed them. Async-signal-safe.
  static void putBack(void* tty);
  bool foreground() const;
  void setModes(const termios& modes) const;

  bool outTerminal_ = false;
  bool outConsole_ = false;
  bool inTerminal_ = false;
  uint8_t eraseByte_ = 0;
  bool registered_ = false;
  // What the clean-up reads: set before registering, changed with the signals held.
  int modesFd_ = -1;  // the tty whose modes are saved
  termios saved_{};
  termios menu_{};
  bool interruptAsKey_ = false;
  volatile sig_atomic_t menuModesOn_ = 0;  // the tty has the menu modes now
};

}  // namespace console
