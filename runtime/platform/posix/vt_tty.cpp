#include "vt_tty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// What the signal handlers share with the main thread: set up once by the main thread,
// then read by the handlers, which call only async-signal-safe functions (tcsetattr,
// tcgetpgrp, write, sigaction, sigprocmask, raise, _exit).
struct SharedTtyState {
  int modesFd = -1;  // the tty whose modes are saved
  bool outputIsConsole = false;
  termios saved{};
  termios menu{};
  volatile sig_atomic_t modesSaved = 0;
  volatile sig_atomic_t menuModesWanted = 0;  // the menu waits for keys
  volatile sig_atomic_t menuModesOn = 0;      // the tty has the menu modes now
  volatile sig_atomic_t hangup = 0;
  volatile sig_atomic_t terminate = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t installed = 0;
  int wakeRead = -1;  // self-pipe: a handler writes a byte so that a poll wakes up
  int wakeWrite = -1;
};
SharedTtyState g_shared;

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

bool foreground() {
  if (g_shared.modesFd < 0) return true;
  const pid_t group = tcgetpgrp(g_shared.modesFd);
  return group < 0 || group == getpgrp();
}

/// tcsetattr without being stopped by SIGTTOU.
void setModes(const termios& modes) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(g_shared.modesFd, TCSANOW, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

/// The saved modes and the terminal defaults back, as far as this process changed them.
void putTerminalBack() {
  if (g_shared.menuModesOn) {
    setModes(g_shared.saved);
    g_shared.menuModesOn = 0;
  }
  if (g_shared.outputIsConsole && foreground()) writeAll(1, kTerminalDefaults, sizeof kTerminalDefaults - 1);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void dieBy(int sig) {
  signal(sig, SIG_DFL);
  unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

void wakeMainThread() {
  if (g_shared.wakeWrite >= 0) {
    const char byte = 1;
    const ssize_t n = ::write(g_shared.wakeWrite, &byte, 1);
    (void)n;
  }
}

void onInterrupt(int sig) {
  putTerminalBack();
  dieBy(sig);
}

void onClose(int sig) {
  if (!g_shared.menuModesWanted) {
    // No menu yet (the list is being read): nothing waits that could run the control
    // handlers, so the process ends here, by the signal.
    putTerminalBack();
    dieBy(sig);
  }
  if (sig == SIGHUP) {
    g_shared.hangup = 1;
  } else {
    g_shared.terminate = 1;
  }
  wakeMainThread();
}

void installHandler(int sig, void (*handler)(int), int flags);

void onStop(int) {
  const int savedErrno = errno;
  putTerminalBack();
  signal(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // Continued: the main thread puts the modes and the screen back, in the foreground.
  installHandler(SIGTSTP, onStop, SA_RESTART);
  g_shared.continued = 1;
  wakeMainThread();
  errno = savedErrno;
}

void onContinueOrResize(int sig) {
  const int savedErrno = errno;
  if (sig == SIGCONT) {
    g_shared.continued = 1;
  } else {
    g_shared.resized = 1;
  }
  wakeMainThread();
  errno = savedErrno;
}

void installHandler(int sig, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

void onBackgroundRead(int) {}

/// Installs handler unless the signal is ignored (as under nohup).
void installUnlessIgnored(int sig, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  installHandler(sig, handler, flags);
}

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

}  // namespace

VtTty::VtTty() {
  const char* term = std::getenv("TERM");
  outTerminal_ = isatty(1) != 0;
  outConsole_ = outTerminal_ && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  inTerminal_ = isatty(0) != 0;
}

bool VtTty::size(int& width, int& height) const {
  winsize ws{};
  const int fd = outTerminal_ ? 1 : 0;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  width = ws.ws_col;
  height = ws.ws_row;
  return true;
}

void VtTty::installSignalHandlers() {
  if (g_shared.installed) return;
  g_shared.installed = 1;
  g_shared.outputIsConsole = outConsole_;
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_shared.wakeRead = fds[0];
    g_shared.wakeWrite = fds[1];
  }
  if (inTerminal_ && tcgetattr(0, &g_shared.saved) == 0) {
    g_shared.modesFd = 0;
    g_shared.menu = menuModes(g_shared.saved);
    g_shared.modesSaved = 1;
    const cc_t erase = g_shared.saved.c_cc[VERASE];
    if (erase != 0 && erase != _POSIX_VDISABLE) eraseByte_ = erase;
  }
  installUnlessIgnored(SIGINT, onInterrupt);
  installUnlessIgnored(SIGQUIT, onInterrupt);
  installUnlessIgnored(SIGHUP, onClose);
  installUnlessIgnored(SIGTERM, onClose);
  installUnlessIgnored(SIGTSTP, onStop);
  installHandler(SIGCONT, onContinueOrResize);
  installHandler(SIGWINCH, onContinueOrResize);
  // A read that races with the shell taking the terminal back fails instead of stopping
  // the process and then waiting, restarted, in the shell's line mode.
  installUnlessIgnored(SIGTTIN, onBackgroundRead, 0);
}

void VtTty::enterMenuModes() {
  g_shared.menuModesWanted = 1;
  if (!g_shared.modesSaved || g_shared.menuModesOn || !foreground()) return;
  setModes(g_shared.menu);
  g_shared.menuModesOn = 1;
}

bool VtTty::menuModesOn() const { return g_shared.menuModesOn != 0; }

int VtTty::bytesTypedAsLineFeedEnter() const {
  const tcflag_t input = g_shared.saved.c_iflag;
  if (!g_shared.modesSaved || (input & ICRNL) == 0 || (input & IGNCR) != 0) return 0;
  int waiting = 0;
  if (ioctl(g_shared.modesFd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return waiting;
}

void VtTty::restoreModes() {
  if (!g_shared.menuModesOn) return;
  setModes(g_shared.saved);
  g_shared.menuModesOn = 0;
}

bool VtTty::isForeground() const { return foreground(); }

VtTty::Signals VtTty::takeSignals() {
  if (g_shared.wakeRead >= 0) {
    char buffer[64];
    while (::read(g_shared.wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
  Signals s;
  s.hangup = g_shared.hangup != 0;
  s.terminate = g_shared.terminate != 0;
  s.continued = g_shared.continued != 0;
  s.resized = g_shared.resized != 0;
  g_shared.continued = 0;
  g_shared.resized = 0;
  return s;
}

int VtTty::wakeFd() const { return g_shared.wakeRead; }

void VtTty::write(std::string_view bytes) { writeAll(1, bytes.data(), bytes.size()); }

void VtTty::endBy(int sig) {
  putTerminalBack();
  dieBy(sig);
}

}  // namespace console
