#include "vt_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vt_cp437.h"

namespace console {

namespace {

/// The wait after a lone ESC (or a partial sequence) before it counts as typed as it stands.
constexpr long long kEscapeWaitMs = 40;
/// How long the start waits for the reply to the cursor position query.
constexpr long long kCursorReplyWaitMs = 300;

// What the signal handlers share with the main thread. Only async-signal-safe calls
// (tcsetattr, write, sigaction, sigprocmask, raise) touch it from a handler.
struct TtyState {
  int modesFd = -1;  // the tty whose modes were changed
  int outFd = -1;    // the output tty, -1 when the output is no console
  termios saved{};
  volatile sig_atomic_t modesSaved = 0;
  volatile sig_atomic_t hangup = 0;
  volatile sig_atomic_t terminate = 0;
  volatile sig_atomic_t continued = 0;
  int wakeRead = -1;  // self-pipe: a handler writes a byte so that a poll wakes up
  int wakeWrite = -1;
};
TtyState g_tty;
VtConsole* g_console = nullptr;

long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

void restoreModes() {
  if (g_tty.modesSaved) tcsetattr(g_tty.modesFd, TCSANOW, &g_tty.saved);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

/// Ends the process by sig with its default action, as the shell expects.
[[noreturn]] void dieBy(int sig) {
  signal(sig, SIG_DFL);
  unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

void wakeMainThread() {
  if (g_tty.wakeWrite >= 0) {
    const char byte = 1;
    const ssize_t n = ::write(g_tty.wakeWrite, &byte, 1);
    (void)n;
  }
}

/// Autowrap on and the default colours, which a frame cut short by a signal may leave
/// changed; the cursor's visibility is left as the program set it.
constexpr char kOutputModes[] = "\x1b[0m\x1b[?7h";

void onInterrupt(int sig) {
  // Ctrl+C and Ctrl+\ end the process at once; a hidden cursor stays hidden.
  restoreModes();
  if (g_tty.outFd >= 0) writeAll(g_tty.outFd, kOutputModes, sizeof kOutputModes - 1);
  dieBy(sig);
}

void onClose(int sig) {
  if (sig == SIGHUP) {
    g_tty.hangup = 1;
  } else {
    g_tty.terminate = 1;
  }
  wakeMainThread();
}

void installHandler(int sig, void (*handler)(int));

void onStop(int) {
  const int savedErrno = errno;
  restoreModes();
  if (g_tty.outFd >= 0) {
    static const char kSane[] = "\x1b[0m\x1b[?7h\x1b[?25h";
    writeAll(g_tty.outFd, kSane, sizeof kSane - 1);
  }
  signal(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // Continued: the main thread puts the modes and the screen back.
  installHandler(SIGTSTP, onStop);
  g_tty.continued = 1;
  wakeMainThread();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  g_tty.continued = 1;
  wakeMainThread();
  errno = savedErrno;
}

void installHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

/// Installs handler unless the signal is ignored (as under nohup).
void installUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  installHandler(sig, handler);
}

void applyRawModes() {
  if (!g_tty.modesSaved) return;
  termios raw = g_tty.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes as they come, no line editing
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);  // keys are not shown
  raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // ^V and ^O are keys
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter stays CR, Ctrl+J LF
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);  // ^S and ^Q are keys, output never freezes
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);  // all 8 bits of UTF-8
  raw.c_cc[VMIN] = 0;  // read never blocks: the poll waits
  raw.c_cc[VTIME] = 0;
  // ISIG stays: Ctrl+C, Ctrl+\ and Ctrl+Z remain signals. OPOST stays. TCSANOW keeps type-ahead.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(g_tty.modesFd, TCSANOW, &raw);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void exitHook() {
  if (g_console != nullptr) g_console->shutDown();
}

std::string cursorTo(int x, int y) {
  return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

/// The length of the UTF-8 character of two or more bytes at x that the terminal is shown
/// as it is (code points from U+00A0 on; C1 controls never), 0 when there is none.
int passedUtf8At(const Cell* row, int x, int width) {
  uint8_t bytes[4];
  const int n = std::min(4, width - x);
  for (int i = 0; i < n; ++i) bytes[i] = row[x + i].ch;
  uint32_t cp = 0;
  const int len = cp437::utf8SequenceAt(bytes, n, cp);
  return (len >= 2 && cp >= 0xA0) ? len : 0;
}

}  // namespace

std::string sgrForAttribute(uint16_t attributes) {
  const int a = attributes & 0xFF;
  if (a == 7) return "\x1b[0m";
  auto ansi = [](int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
  const int fg = a & 0x0F;
  const int bg = a >> 4;
  const int fgSgr = (fg < 8 ? 30 : 90) + ansi(fg & 7);
  const int bgSgr = (bg < 8 ? 40 : 100) + ansi(bg & 7);
  return "\x1b[0;" + std::to_string(fgSgr) + ";" + std::to_string(bgSgr) + "m";
}

void appendCellGlyph(std::string& out, uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) {
    out += static_cast<char>(byte);
  } else {
    cp437::appendUtf8(out, cp437::kGlyphs[byte]);
  }
}

VtConsole::VtConsole() : real_(true) {}

VtConsole::VtConsole(int width, int height, Sink sink) : setUp_(true), sink_(std::move(sink)) {
  resetState(width, height);
  termPosKnown_ = true;
}

VtConsole::~VtConsole() {
  if (g_console == this) g_console = nullptr;
}

void VtConsole::resetState(int width, int height) {
  static_cast<ConsoleModel&>(*this) = ConsoleModel(width, height);
  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  painted_.assign(cells, 0);
  shown_.assign(cells, Shown{});
  shownUtf8_.assign(static_cast<size_t>(height), 0);
}

void VtConsole::ensureSetUp() {
  if (setUp_) return;
  setUp_ = true;
  setUpTty();
}

void VtConsole::setUpTty() {
  const char* term = std::getenv("TERM");
  const bool outTty = isatty(1) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  const bool inTty = isatty(0);

  int width = 0;
  int height = 0;
  winsize ws{};
  if (outTty && ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  }
  if (width <= 0 || height <= 0) {
    const char* lines = std::getenv("LINES");
    const char* columns = std::getenv("COLUMNS");
    width = columns ? std::atoi(columns) : 0;
    height = lines ? std::atoi(lines) : 0;
    if (width <= 0 || height <= 0) {
      width = 80;
      height = 25;
    }
  }
  width = std::min(width, 1000);
  height = std::min(height, 1000);
  resetState(width, height);
  setOutputIsConsole(outTty);
  setInputIsConsole(inTty);
  outFd_ = 1;
  inFd_ = inTty ? 0 : -1;
  if (!outTty && !inTty) return;

  g_console = this;
  g_tty.outFd = outTty ? 1 : -1;
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_tty.wakeRead = fds[0];
    g_tty.wakeWrite = fds[1];
  }
  if (inTty && tcgetattr(0, &g_tty.saved) == 0) {
    g_tty.modesFd = 0;
    g_tty.modesSaved = 1;
    const cc_t erase = g_tty.saved.c_cc[VERASE];
    if (erase != 0 && erase != _POSIX_VDISABLE) decoder_.setEraseByte(erase);
  }
  installUnlessIgnored(SIGINT, onInterrupt);
  installUnlessIgnored(SIGQUIT, onInterrupt);
  installUnlessIgnored(SIGHUP, onClose);
  installUnlessIgnored(SIGTERM, onClose);
  installUnlessIgnored(SIGTSTP, onStop);
  installHandler(SIGCONT, onContinue);
  std::atexit(exitHook);
  applyRawModes();

  if (!outTty) return;
  int row = 0;
  int column = 0;
  if (inTty && queryCursor(row, column)) {
    row = std::clamp(row, 1, height);
    column = std::clamp(column, 1, width);
    setCursorPosition(column - 1, row - 1);
    termX_ = column - 1;
    termY_ = row - 1;
    termPosKnown_ = true;
  } else {
    // No reply: go on from the start of the last row, as a shell's output would.
    out_ += '\r';
    setCursorPosition(0, height - 1);
    termPosKnown_ = false;
  }
}

bool VtConsole::queryCursor(int& row, int& column) {
  send("\x1b[6n");
  std::string got;
  const long long deadline = nowMs() + kCursorReplyWaitMs;
  for (;;) {
    // The first well-formed CSI row;col R is the reply; every byte around it was typed.
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      if (got[i] != '\x1b' || got[i + 1] != '[') continue;
      size_t j = i + 2;
      int values[2] = {0, 0};
      bool ok = true;
      for (int k = 0; k < 2 && ok; ++k) {
        const size_t start = j;
        while (j < got.size() && got[j] >= '0' && got[j] <= '9' && j - start < 6) {
          values[k] = values[k] * 10 + (got[j] - '0');
          ++j;
        }
        ok = j > start && j < got.size() && got[j] == (k == 0 ? ';' : 'R');
        ++j;
      }
      if (!ok) continue;
      row = values[0];
      column = values[1];
      decoder_.feed(got.substr(0, i) + got.substr(j));
      lastInputMs_ = nowMs();
      return true;
    }
    const long long remaining = deadline - nowMs();
    if (remaining <= 0) break;
    pollfd p{inFd_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(remaining));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buffer[256];
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  decoder_.feed(got);
  lastInputMs_ = nowMs();
  return false;
}

void VtConsole::send(std::string_view bytes) {
  if (sink_) {
    sink_(bytes);
  } else if (outFd_ >= 0) {
    writeAll(outFd_, bytes.data(), bytes.size());
  }
}

// ---- output ------------------------------------------------------------------------------

void VtConsole::markPainted(int x, int y, int count) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || count <= 0) return;
  const size_t start = static_cast<size_t>(y) * width_ + x;
  const size_t end = std::min(painted_.size(), start + static_cast<size_t>(count));
  std::fill(painted_.begin() + static_cast<long>(start), painted_.begin() + static_cast<long>(end), 1);
}

void VtConsole::cellsChanged(int y, int left, int right) {
  ConsoleModel::cellsChanged(y, left, right);
  if (!nativeScroll_ && right >= left) markPainted(left, y, right - left + 1);
}

bool VtConsole::rowHasUtf8(int y) const {
  const Cell* row = &cells_[static_cast<size_t>(y) * width_];
  for (int x = 0; x < width_; ++x) {
    if (row[x].ch >= 0xC2 && passedUtf8At(row, x, width_) > 0) return true;
  }
  return false;
}

void VtConsole::moveTo(int x, int y) {
  if (termPosKnown_ && termX_ == x && termY_ == y) return;
  out_ += cursorTo(x, y);
  termX_ = x;
  termY_ = y;
  termPosKnown_ = true;
}

void VtConsole::setSgr(uint16_t attributes) {
  const int a = attributes & 0xFF;
  if (termSgr_ == a) return;
  out_ += sgrForAttribute(static_cast<uint16_t>(a));
  termSgr_ = a;
}

void VtConsole::render() {
  if (clearPending_) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    termSgr_ = 7;
    termX_ = 0;
    termY_ = 0;
    termPosKnown_ = true;
    std::fill(shown_.begin(), shown_.end(), Shown{' ', 7, true});
    std::fill(shownUtf8_.begin(), shownUtf8_.end(), 0);
    clearPending_ = false;
  }
  for (int y = 0; y < height_; ++y) renderRow(y);
}

void VtConsole::renderRow(int y) {
  const size_t base = static_cast<size_t>(y) * width_;
  auto needs = [&](int x) {
    const Cell& c = cells_[base + x];
    const Shown& s = shown_[base + x];
    return painted_[base + x] && (!s.known || s.ch != c.ch || s.attributes != c.attributes);
  };
  const bool utf8 = rowHasUtf8(y);
  if (utf8 || shownUtf8_[y]) {
    bool dirty = utf8 != static_cast<bool>(shownUtf8_[y]);
    for (int x = 0; x < width_ && !dirty; ++x) dirty = needs(x);
    if (dirty) renderWholeRow(y);
    return;
  }
  int x = 0;
  while (x < width_) {
    if (!needs(x)) {
      ++x;
      continue;
    }
    // A short stretch of cells the terminal already shows is cheaper to send again than a CUP.
    int last = x;
    for (int j = x + 1; j < width_; ++j) {
      if (needs(j)) {
        last = j;
      } else if (!painted_[base + j] || j - last > 4) {
        break;
      }
    }
    moveTo(x, y);
    for (int i = x; i <= last; ++i) {
      const Cell& c = cells_[base + i];
      setSgr(c.attributes);
      appendCellGlyph(out_, c.ch);
      shown_[base + i] = Shown{c.ch, c.attributes, true};
    }
    termX_ = last + 1;
    if (termX_ >= width_) termPosKnown_ = false;  // pending wrap: only a CUP is safe now
    x = last + 1;
  }
}

void VtConsole::renderWholeRow(int y) {
  const size_t base = static_cast<size_t>(y) * width_;
  const Cell* row = &cells_[base];
  const bool utf8 = rowHasUtf8(y);
  moveTo(0, y);
  for (int x = 0; x < width_;) {
    setSgr(row[x].attributes);
    const int len = passedUtf8At(row, x, width_);
    if (len > 0) {
      for (int i = 0; i < len; ++i) out_ += static_cast<char>(row[x + i].ch);
      x += len;
    } else {
      appendCellGlyph(out_, row[x].ch);
      ++x;
    }
  }
  // UTF-8 text takes fewer columns than bytes: nothing of an older row may stay behind it.
  if (utf8) out_ += "\x1b[K";
  for (int x = 0; x < width_; ++x) {
    painted_[base + x] = 1;
    shown_[base + x] = Shown{row[x].ch, row[x].attributes, true};
  }
  shownUtf8_[y] = utf8 ? 1 : 0;
  termPosKnown_ = false;
}

void VtConsole::flush() {
  if (!setUp_ || !outputIsConsole_) {
    out_.clear();
    return;
  }
  render();
  std::string frame;
  if (!out_.empty()) {
    if (termCursorVisible_) {
      frame += "\x1b[?25l";
      termCursorVisible_ = false;
    }
    frame += "\x1b[?7l";
    frame += out_;
    frame += "\x1b[?7h";
    out_.clear();
  }
  if (!termPosKnown_ || termX_ != cursor_.x || termY_ != cursor_.y) {
    frame += cursorTo(cursor_.x, cursor_.y);
    termX_ = cursor_.x;
    termY_ = cursor_.y;
    termPosKnown_ = true;
  }
  if (termSgr_ != 7) {
    frame += "\x1b[0m";
    termSgr_ = 7;
  }
  if (cursorInfo_.visible != termCursorVisible_) {
    frame += cursorInfo_.visible ? "\x1b[?25h" : "\x1b[?25l";
    termCursorVisible_ = cursorInfo_.visible;
  }
  if (!frame.empty()) send(frame);
}

void VtConsole::repaintAll() {
  clearPending_ = true;
  termPosKnown_ = false;
  termSgr_ = -1;
}

void VtConsole::shutDown() {
  flush();
  restoreModes();
}

bool VtConsole::isWholeScreenScrollUp(const Rect& scroll, const Rect* clip, Coord destination, int& n) const {
  n = scroll.top;
  const bool wholeClip = clip == nullptr || (clip->left <= 0 && clip->top <= 0 && clip->right >= width_ - 1 &&
                                             clip->bottom >= height_ - 1);
  return wholeClip && scroll.left == 0 && scroll.right == width_ - 1 && scroll.bottom == height_ - 1 && n > 0 &&
         n < height_ && destination.x == 0 && destination.y == 0;
}

// ---- console functions -------------------------------------------------------------------

Handle VtConsole::getStdHandle(StdHandle which) {
  ensureSetUp();
  return ConsoleModel::getStdHandle(which);
}

bool VtConsole::getConsoleMode(Handle h, uint32_t& mode) {
  ensureSetUp();
  return ConsoleModel::getConsoleMode(h, mode);
}

bool VtConsole::setConsoleMode(Handle h, uint32_t mode) {
  ensureSetUp();
  return ConsoleModel::setConsoleMode(h, mode);
}

bool VtConsole::getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) {
  ensureSetUp();
  return ConsoleModel::getConsoleScreenBufferInfo(h, info);
}

bool VtConsole::setConsoleCursorPosition(Handle h, Coord position) {
  ensureSetUp();
  return ConsoleModel::setConsoleCursorPosition(h, position);
}

bool VtConsole::getConsoleCursorInfo(Handle h, CursorInfo& info) {
  ensureSetUp();
  return ConsoleModel::getConsoleCursorInfo(h, info);
}

bool VtConsole::setConsoleCursorInfo(Handle h, const CursorInfo& info) {
  ensureSetUp();
  const bool wasVisible = cursorInfo_.visible;
  if (!ConsoleModel::setConsoleCursorInfo(h, info)) return false;
  // A change of visibility reaches the terminal at once, as it does on a console, even when
  // nothing is drawn before the program shows the cursor again.
  if (cursorInfo_.visible != wasVisible) flush();
  return true;
}

bool VtConsole::setConsoleTextAttribute(Handle h, uint16_t attributes) {
  ensureSetUp();
  return ConsoleModel::setConsoleTextAttribute(h, attributes);
}

bool VtConsole::writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                                    Rect& writeRegion) {
  ensureSetUp();
  return ConsoleModel::writeConsoleOutputA(h, cells, bufferSize, bufferCoord, writeRegion);
}

bool VtConsole::scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                           const Cell& fill) {
  ensureSetUp();
  int n = 0;
  if (!outputIsConsole_ || !isWholeScreenScrollUp(scroll, clip, destination, n)) {
    return ConsoleModel::scrollConsoleScreenBufferA(h, scroll, clip, destination, fill);
  }
  // The whole screen moves up: the terminal scrolls natively, so the rows leaving the top
  // go to its history. What it shows of the rows before the move goes out first.
  render();
  nativeScroll_ = true;
  const bool ok = ConsoleModel::scrollConsoleScreenBufferA(h, scroll, clip, destination, fill);
  nativeScroll_ = false;
  if (!ok) return false;
  if (termSgr_ != 7) {
    out_ += "\x1b[0m";  // the new rows come up blank in the default colours
    termSgr_ = 7;
  }
  out_ += cursorTo(0, height_ - 1);
  out_.append(static_cast<size_t>(n), '\n');
  termX_ = 0;
  termY_ = height_ - 1;
  termPosKnown_ = true;
  const size_t shift = static_cast<size_t>(n) * width_;
  std::move(shown_.begin() + static_cast<long>(shift), shown_.end(), shown_.begin());
  std::fill(shown_.end() - static_cast<long>(shift), shown_.end(), Shown{' ', 7, true});
  std::move(painted_.begin() + static_cast<long>(shift), painted_.end(), painted_.begin());
  std::fill(painted_.end() - static_cast<long>(shift), painted_.end(), 1);
  std::move(shownUtf8_.begin() + n, shownUtf8_.end(), shownUtf8_.begin());
  std::fill(shownUtf8_.end() - n, shownUtf8_.end(), 0);
  return true;
}

bool VtConsole::fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                           uint32_t& written) {
  ensureSetUp();
  return ConsoleModel::fillConsoleOutputAttribute(h, attributes, length, at, written);
}

bool VtConsole::fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at, uint32_t& written) {
  ensureSetUp();
  return ConsoleModel::fillConsoleOutputCharacterA(h, ch, length, at, written);
}

bool VtConsole::setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) {
  ensureSetUp();
  if (!outputIsConsole_ || !isOutput(h)) return ConsoleModel::setConsoleWindowInfo(h, absolute, window);
  // The window is the whole terminal and can be nothing else.
  Rect r = window;
  if (!absolute) {
    r = Rect{static_cast<int16_t>(window_.left + window.left), static_cast<int16_t>(window_.top + window.top),
             static_cast<int16_t>(window_.right + window.right), static_cast<int16_t>(window_.bottom + window.bottom)};
  }
  return r.left == 0 && r.top == 0 && r.right == width_ - 1 && r.bottom == height_ - 1;
}

bool VtConsole::writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) {
  ensureSetUp();
  if (real_ && !outputIsConsole_ && h == ConsoleModel::getStdHandle(StdHandle::output)) {
    writeAll(outFd_, static_cast<const char*>(data), size);
    written = size;
    return true;
  }
  return ConsoleModel::writeFile(h, data, size, written);
}

bool VtConsole::beep(uint32_t frequency, uint32_t duration) {
  ensureSetUp();
  const bool ok = ConsoleModel::beep(frequency, duration);
  if (outputIsConsole_) out_ += '\a';
  return ok;
}

// ---- input -------------------------------------------------------------------------------

void VtConsole::pumpInput() {
  if (real_ && inFd_ >= 0 && !inputDead_) {
    for (;;) {
      pollfd p{inFd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      const bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      ssize_t n = 0;
      char buffer[256];
      if (p.revents & POLLIN) n = ::read(inFd_, buffer, sizeof buffer);
      if (n <= 0) {
        // A hung-up tty reports input that reads as nothing: no key can come any more.
        if (hungUp) inputGone();
        break;
      }
      decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)));
      lastInputMs_ = nowMs();
    }
    if (decoder_.hasPartial() && nowMs() - lastInputMs_ >= kEscapeWaitMs) decoder_.timeout();
  }
  InputRecord record;
  while (decoder_.take(record)) pushInput(record);
}

void VtConsole::inputGone() {
  inputDead_ = true;
  setInputIsConsole(false);
}

void VtConsole::feedInput(std::string_view bytes) {
  decoder_.feed(bytes);
  pumpInput();
}

void VtConsole::inputWaitPassed() {
  decoder_.timeout();
  pumpInput();
}

void VtConsole::serviceSignals() {
  if (!real_ || g_console != this) return;
  if (g_tty.wakeRead >= 0) {
    char buffer[64];
    while (::read(g_tty.wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
  if (g_tty.hangup || g_tty.terminate) {
    // Console close (hang-up) or shut-down: the control handlers run here, on the main
    // thread, then the process ends by the signal.
    const bool hangup = g_tty.hangup != 0;
    raiseCtrlEvent(hangup ? kCtrlCloseEvent : kCtrlShutdownEvent);
    if (!hangup) flush();
    restoreModes();
    dieBy(hangup ? SIGHUP : SIGTERM);
  }
  if (g_tty.continued) {
    g_tty.continued = 0;
    applyRawModes();
    termCursorVisible_ = true;  // shown while the process was stopped
    repaintAll();
  }
}

bool VtConsole::peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  ensureSetUp();
  serviceSignals();
  pumpInput();
  const bool ok = ConsoleModel::peekConsoleInputA(h, record, count);
  if (!ok || count == 0) flush();  // nothing pending: the program is about to wait
  return ok;
}

bool VtConsole::readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  ensureSetUp();
  serviceSignals();
  pumpInput();
  if (inputIsConsole_ && isInput(h)) {
    while (pendingInput() == 0 && real_ && !inputDead_) waitForInput(h, 1000);
  }
  return ConsoleModel::readConsoleInputA(h, record, count);
}

uint32_t VtConsole::mapVirtualKeyA(uint32_t code, uint32_t mapType) { return usLayoutMapVirtualKey(code, mapType); }

bool VtConsole::setConsoleCtrlHandler(CtrlHandler handler, bool add) {
  ensureSetUp();
  return ConsoleModel::setConsoleCtrlHandler(handler, add);
}

bool VtConsole::waitForInput(Handle h, int timeoutMs) {
  ensureSetUp();
  serviceSignals();
  pumpInput();
  if (pendingInput() > 0) return true;
  flush();
  if (!real_) return false;
  const long long deadline = nowMs() + std::max(timeoutMs, 0);
  const bool watchInput = inputIsConsole_ && isInput(h) && inFd_ >= 0;
  for (;;) {
    long long wait = deadline - nowMs();
    if (decoder_.hasPartial()) wait = std::min(wait, std::max(0LL, lastInputMs_ + kEscapeWaitMs - nowMs()));
    pollfd fds[2];
    int n = 0;
    if (g_tty.wakeRead >= 0) fds[n++] = pollfd{g_tty.wakeRead, POLLIN, 0};
    if (watchInput && !inputDead_) fds[n++] = pollfd{inFd_, POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::max(wait, 0LL)));
    serviceSignals();
    pumpInput();  // also notices a hang-up
    if (pendingInput() > 0) return true;
    if (nowMs() >= deadline) return false;
    if (n == 0 || (inputDead_ && g_tty.wakeRead < 0)) {
      const long long rest = deadline - nowMs();
      if (rest > 0) poll(nullptr, 0, static_cast<int>(rest));
      return false;
    }
  }
}

ConsoleApi& platformConsole() {
  static VtConsole console;
  return console;
}

}  // namespace console
