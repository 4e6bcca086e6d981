/*
 * Tells whether descriptors 0 and 1 are terminals and switches the input tty between its saved
 * modes and the menu modes. registerCleanUp comes first: it saves the modes and hands putBack to
 * the signal owner, and until it has succeeded in saving them modesFd_ stays -1 and the mode
 * changes do nothing. After that enterMenuModes and restoreModes switch back and forth, with
 * menuModesOn_ telling putBack whether there is anything to undo.
 */
#include "vt_tty.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "signal_owner.h"

namespace console {

namespace {

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

termios menuModes(const termios& saved) {
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes as they come, no line editing
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);  // keys are not shown
  raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // ^V and ^O are keys
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter stays CR, Ctrl+J LF
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);  // ^S and ^Q are keys, output never freezes
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);  // all 8 bits of UTF-8
  raw.c_cc[VMIN] = 0;  // read never blocks: the poll waits
  raw.c_cc[VTIME] = 0;
  // Ctrl+Z does nothing: a picker stopped inside a shell function loses the jump.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  // ISIG stays: Ctrl+C and Ctrl+\ remain signals. OPOST stays.
  return raw;
}

termios interruptAsKeyModes(const termios& saved) {
  termios modes = menuModes(saved);
  modes.c_cc[VINTR] = _POSIX_VDISABLE;
  return modes;
}

VtTty::VtTty() {
  const char* term = std::getenv("TERM");
  outTerminal_ = isatty(1) != 0;
  // An unset TERM still counts as a console; only the exact value "dumb" rules it out.
  outConsole_ = outTerminal_ && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  inTerminal_ = isatty(0) != 0;
}

// The modes go back while the clean-up is still registered, so an ending signal in between still
// finds putBack in place.
VtTty::~VtTty() {
  if (!registered_) return;
  restoreModes();
  platform::signals::clearCleanUp(platform::signals::CleanUp::terminal, putBack, this);
}

bool VtTty::size(int& width, int& height) const {
  winsize ws{};
  // With output redirected, the size is asked of standard input instead.
  const int fd = outTerminal_ ? 1 : 0;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  width = ws.ws_col;
  height = ws.ws_row;
  return true;
}

bool VtTty::foreground() const {
  if (modesFd_ < 0) return true;
  const pid_t group = tcgetpgrp(modesFd_);
  // A failed tcgetpgrp (-1) counts as foreground.
  return group < 0 || group == getpgrp();
}

/// tcsetattr without being stopped by SIGTTOU.
void VtTty::setModes(const termios& modes) const {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  // A background process that changes tty modes gets SIGTTOU, which stops it by default; with the
  // signal blocked the change goes through.
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(modesFd_, TCSANOW, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void VtTty::putBack(void* context) {
  VtTty& tty = *static_cast<VtTty*>(context);
  // The interrupted code may be about to read errno, so the calls below must not change it.
  const int savedErrno = errno;
  if (tty.menuModesOn_) {
    tty.setModes(tty.saved_);
    // Cleared so that enterMenuModes sets the modes again after a stop instead of returning early.
    tty.menuModesOn_ = 0;
  }
  if (tty.outConsole_ && tty.foreground()) writeAll(1, kTerminalDefaults, sizeof kTerminalDefaults - 1);
  errno = savedErrno;
}

void VtTty::registerCleanUp() {
  if (registered_) return;
  registered_ = true;
  if (inTerminal_ && tcgetattr(0, &saved_) == 0) {
    modesFd_ = 0;
    menu_ = interruptAsKey_ ? interruptAsKeyModes(saved_) : menuModes(saved_);
    const cc_t erase = saved_.c_cc[VERASE];
    // A disabled erase character leaves eraseByte_ at 0, unknown.
    if (erase != 0 && erase != _POSIX_VDISABLE) eraseByte_ = erase;
  }
  platform::signals::watchTerminalSignals();
  platform::signals::setCleanUp(platform::signals::CleanUp::terminal, putBack, this);
}

void VtTty::enterMenuModes() {
  platform::signals::deferCloseSignals(true);
  if (modesFd_ < 0 || menuModesOn_ || !foreground()) return;
  const platform::signals::EndingSignalsHeld held;  // the clean-up sees the modes it undoes
  setModes(menu_);
  menuModesOn_ = 1;
}

bool VtTty::menuModesOn() const { return menuModesOn_ != 0; }

void VtTty::setInterruptAsKey(bool on) {
  interruptAsKey_ = on;
  if (modesFd_ < 0) return;
  const platform::signals::EndingSignalsHeld held;
  // Built from saved_, not from menu_, so switching off brings back the user's own interrupt
  // character.
  menu_ = on ? interruptAsKeyModes(saved_) : menuModes(saved_);
  if (menuModesOn_) setModes(menu_);
}

int VtTty::bytesTypedAsLineFeedEnter() const {
  const tcflag_t input = saved_.c_iflag;
  if (modesFd_ < 0 || (input & ICRNL) == 0 || (input & IGNCR) != 0) return 0;
  int waiting = 0;
  if (ioctl(modesFd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  // Counts all waiting bytes, so ask before enterMenuModes: later keys arrive with CR unconverted
  // and would be counted too.
  return waiting;
}

void VtTty::restoreModes() {
  if (!menuModesOn_) return;
  const platform::signals::EndingSignalsHeld held;
  setModes(saved_);
  menuModesOn_ = 0;
}

bool VtTty::isForeground() const { return foreground(); }

void VtTty::write(std::string_view bytes) { writeAll(1, bytes.data(), bytes.size()); }

void VtTty::endBy(int sig) { platform::signals::endProcessBy(sig); }

}  // namespace console
