#include "vt_console.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "signal_owner.h"
#include "terminal_text.h"

namespace console {

namespace {

/// How long after its last byte the rest of a key split by a slow link may still come.
constexpr long long kSplitRestWaitMs = 150;
/// The same at the end of a program whose menu read Ctrl+C as a key (the daily menu): its
/// Escape must end the process within 100 ms of the key, ESC wait included.
constexpr long long kQuickEndSplitRestWaitMs = 70;
/// How long the terminal may take to answer the cursor position query (a slow remote link).
constexpr long long kCursorReplyWaitMs = 1000;
/// The largest terminal the model is made for.
constexpr int kMaxSide = 1000;

VtConsole* g_console = nullptr;

long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void exitHook() {
  if (g_console != nullptr) g_console->shutDown();
}

}  // namespace

/// The console model whose cell changes reach the screen.
class VtConsole::MirroredModel : public ConsoleModel {
 public:
  MirroredModel(int width, int height, VtScreen& screen) : ConsoleModel(width, height), screen_(screen) {}
  /// While the terminal itself moves the rows, the cells of the move are not sent.
  bool nativeScroll = false;

 protected:
  void cellsChanged(int y, int left, int right) override {
    ConsoleModel::cellsChanged(y, left, right);
    if (!nativeScroll) screen_.cellsWritten(y, left, right);
  }

 private:
  VtScreen& screen_;
};

std::string replaceControlBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  terminal_text::Characters characters(bytes, terminal_text::Encoding::utf8WithStrayBytes);
  for (terminal_text::Shown c; characters.next(c);) {
    if (c.kind != terminal_text::Kind::printable) {
      out += c.bytes;
    } else {
      out.append(bytes.substr(c.offset, c.length));
    }
  }
  return out;
}

VtConsole::VtConsole() = default;

VtConsole::VtConsole(int width, int height, Sink sink) : setUp_(true), sink_(std::move(sink)) {
  createModel(width, height);
  cursorKnown_ = true;
  screen_->cursorAt(0, 0);
}

VtConsole::~VtConsole() {
  if (g_console == this) g_console = nullptr;
}

const ConsoleModel& VtConsole::model() const { return *model_; }

void VtConsole::createModel(int width, int height) {
  screen_ = std::make_unique<VtScreen>(width, height);
  model_ = std::make_unique<MirroredModel>(width, height, *screen_);
}

void VtConsole::ensureSetUp() {
  if (setUp_) return;
  setUp_ = true;
  setUpTty();
}

void VtConsole::setUpTty() {
  tty_ = std::make_unique<VtTty>();
  int width = 0;
  int height = 0;
  if (!tty_->outputIsConsole() || !tty_->size(width, height)) {
    const char* lines = std::getenv("LINES");
    const char* columns = std::getenv("COLUMNS");
    width = columns ? std::atoi(columns) : 0;
    height = lines ? std::atoi(lines) : 0;
    if (width <= 0 || height <= 0) {
      width = 80;
      height = 25;
    }
  }
  createModel(std::min(width, kMaxSide), std::min(height, kMaxSide));
  model_->setOutputIsConsole(tty_->outputIsConsole());
  model_->setInputIsConsole(tty_->inputIsTerminal());
  if (!tty_->outputIsTerminal() && !tty_->inputIsTerminal()) return;
  tty_->registerCleanUp();
  if (tty_->eraseByte() != 0) decoder_.setEraseByte(tty_->eraseByte());
  g_console = this;
  std::atexit(exitHook);
}

bool VtConsole::outputIsConsole() const { return !tty_ || tty_->outputIsConsole(); }

bool VtConsole::inputIsConsole() const { return !tty_ || (tty_->inputIsTerminal() && !inputDead_); }

void VtConsole::startMenuInput() {
  if (menuInput_ || !tty_ || !tty_->inputIsTerminal()) return;
  menuInput_ = true;
  enterMenuModes();
}

void VtConsole::enterMenuModes() {
  if (tty_->menuModesOn()) return;
  tty_->enterMenuModes();
  // Keys typed before this went through the line discipline, which made Enter an LF.
  if (tty_->menuModesOn()) lineFeedEnterBytes_ = tty_->bytesTypedAsLineFeedEnter();
}

void VtConsole::send(std::string_view bytes) {
  if (sink_) {
    sink_(bytes);
  } else if (tty_) {
    VtTty::write(bytes);
  }
}

// ---- the cursor position -----------------------------------------------------------------

bool VtConsole::cursorPositionKnown(Handle h) {
  ensureSetUp();
  return cursorKnown_ || h != ConsoleModel::kOutputHandle;
}

void VtConsole::learnCursorPosition(Handle h) {
  ensureSetUp();
  if (cursorKnown_ || h != ConsoleModel::kOutputHandle) return;
  if (!outputIsConsole()) {
    cursorKnown_ = true;
    return;
  }
  const int width = model_->width();
  const int height = model_->height();
  int row = 0;
  int column = 0;
  if (tty_ && tty_->inputIsTerminal() && !inputDead_) {
    startMenuInput();
    flush();  // the cursor's visibility, so that the reply finds nothing else owed
    const bool replied = waitForCursorReport(row, column);
    cursorKnown_ = true;
    if (replied) {
      model_->setCursorPosition(std::clamp(column, 1, width) - 1, std::clamp(row, 1, height) - 1);
      screen_->cursorAt(model_->cursor().x, model_->cursor().y);
      return;
    }
  }
  // No reply: go on from the start of the last row, as a shell's output would.
  cursorKnown_ = true;
  send("\r");
  model_->setCursorPosition(0, height - 1);
  screen_->cursorLost();
}

bool VtConsole::waitForCursorReport(int& row, int& column) {
  decoder_.expectCursorReport();
  send("\x1b[6n");
  const long long deadline = nowMs() + kCursorReplyWaitMs;
  // Keys typed before the reply (and after it) are decoded as keys of the menu.
  while (!decoder_.takeCursorReport(row, column)) {
    const long long remaining = deadline - nowMs();
    if (remaining <= 0 || inputDead_) {
      decoder_.stopExpectingCursorReport();
      return false;
    }
    readInput(static_cast<int>(remaining));
  }
  return true;
}

// ---- output ------------------------------------------------------------------------------

void VtConsole::flush() {
  if (!setUp_ || !outputIsConsole()) {
    if (screen_) screen_->discard();
    return;
  }
  if (tty_ && !tty_->isForeground()) {
    inBackground_ = true;  // another job owns the screen: it is repainted once ours again
    return;
  }
  const std::string frame = screen_->frame(*model_, cursorKnown_);
  if (!frame.empty()) send(frame);
}

void VtConsole::repaintAll() { screen_->repaintAll(); }

void VtConsole::terminalResized(int width, int height) {
  width = std::clamp(width, 1, kMaxSide);
  height = std::clamp(height, 1, kMaxSide);
  if (width == model_->width() && height == model_->height()) return;
  model_->resizeBuffer(width, height);
  screen_->resized(*model_);
}

void VtConsole::shutDown() {
  serviceSignals();  // a close or shut-down that came after the menu still ends the process by it
  flush();
  if (!tty_) return;
  drainRestOfSplitKey();
  tty_->restoreModes();
}

bool VtConsole::isWholeScreenScrollUp(const Rect& scroll, const Rect* clip, Coord destination, int& n) const {
  const int width = model_->width();
  const int height = model_->height();
  n = scroll.top;
  const bool wholeClip = clip == nullptr || (clip->left <= 0 && clip->top <= 0 && clip->right >= width - 1 &&
                                             clip->bottom >= height - 1);
  return wholeClip && scroll.left == 0 && scroll.right == width - 1 && scroll.bottom == height - 1 && n > 0 &&
         n < height && destination.x == 0 && destination.y == 0;
}

// ---- console functions -------------------------------------------------------------------

ConsoleApi& VtConsole::target() {
  ensureSetUp();
  return *model_;
}

bool VtConsole::setConsoleCursorPosition(Handle h, Coord position) {
  ensureSetUp();
  if (!model_->setConsoleCursorPosition(h, position)) return false;
  cursorKnown_ = true;  // placed by the program
  return true;
}

bool VtConsole::setConsoleCursorInfo(Handle h, const CursorInfo& info) {
  ensureSetUp();
  const bool wasVisible = model_->cursorVisible();
  if (!model_->setConsoleCursorInfo(h, info)) return false;
  // A change of visibility reaches the terminal at once, as it does on a console, even when
  // nothing is drawn before the program shows the cursor again. It reads no input.
  if (model_->cursorVisible() != wasVisible) flush();
  return true;
}

bool VtConsole::scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                           const Cell& fill) {
  ensureSetUp();
  int n = 0;
  if (!outputIsConsole() || !isWholeScreenScrollUp(scroll, clip, destination, n)) {
    return model_->scrollConsoleScreenBufferA(h, scroll, clip, destination, fill);
  }
  // The whole screen moves up: the terminal scrolls natively, so the rows leaving the top
  // go to its history. What it shows of the rows before the move goes out first.
  screen_->render(*model_);
  model_->nativeScroll = true;
  const bool ok = model_->scrollConsoleScreenBufferA(h, scroll, clip, destination, fill);
  model_->nativeScroll = false;
  if (ok) screen_->scrollUp(n);
  return ok;
}

bool VtConsole::setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) {
  ensureSetUp();
  if (!outputIsConsole() || h != ConsoleModel::kOutputHandle) return model_->setConsoleWindowInfo(h, absolute, window);
  // The window is the whole terminal and can be nothing else.
  const Rect w = model_->window();
  Rect r = window;
  if (!absolute) {
    r = Rect{static_cast<int16_t>(w.left + window.left), static_cast<int16_t>(w.top + window.top),
             static_cast<int16_t>(w.right + window.right), static_cast<int16_t>(w.bottom + window.bottom)};
  }
  return r.left == 0 && r.top == 0 && r.right == model_->width() - 1 && r.bottom == model_->height() - 1;
}

bool VtConsole::writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) {
  ensureSetUp();
  if (tty_ && !outputIsConsole() && h == ConsoleModel::kOutputHandle) {
    const std::string_view bytes(static_cast<const char*>(data), size);
    // A terminal not used as a console still acts on control bytes: list text never
    // reaches it raw. The program's own line end stays.
    if (tty_->outputIsTerminal() && bytes != "\r\n") {
      VtTty::write(replaceControlBytes(bytes));
    } else {
      VtTty::write(bytes);
    }
    written = size;
    return true;
  }
  return model_->writeFile(h, data, size, written);
}

bool VtConsole::setConsoleMode(Handle h, uint32_t mode) {
  ensureSetUp();
  if (!model_->setConsoleMode(h, mode)) return false;
  if (tty_ && h == ConsoleModel::kInputHandle) {
    const bool interruptAsKey = (mode & kEnableProcessedInput) == 0;
    tty_->setInterruptAsKey(interruptAsKey);
    quickEnd_ = quickEnd_ || interruptAsKey;
  }
  return true;
}

bool VtConsole::beep(uint32_t frequency, uint32_t duration) {
  ensureSetUp();
  const bool ok = model_->beep(frequency, duration);
  if (outputIsConsole()) screen_->beep();
  return ok;
}

// ---- input -------------------------------------------------------------------------------

bool VtConsole::readInput(int timeoutMs) {
  if (!tty_ || !tty_->inputIsTerminal() || inputDead_ || inBackground_) return false;
  if (!tty_->isForeground()) {
    inBackground_ = true;  // the keys are the foreground job's
    return false;
  }
  pollfd p{tty_->inputFd(), POLLIN, 0};
  const int r = poll(&p, 1, std::max(timeoutMs, 0));
  if (r <= 0) return false;
  const bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  ssize_t n = 0;
  char buffer[256];
  if (p.revents & POLLIN) n = ::read(tty_->inputFd(), buffer, sizeof buffer);
  if (n <= 0) {
    // A hung-up tty reports input that reads as nothing: no key can come any more.
    if (hungUp) inputGone();
    return false;
  }
  if (lineFeedEnterBytes_ > 0) {
    const int typedAhead = std::min(lineFeedEnterBytes_, static_cast<int>(n));
    std::replace(buffer, buffer + typedAhead, '\n', '\r');
    lineFeedEnterBytes_ -= typedAhead;
  }
  const long long now = nowMs();
  if (decoder_.restOfSplitKeyMayFollow() && now - lastInputMs_ > kSplitRestWaitMs) decoder_.forgetSplitKey();
  decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)));
  lastInputMs_ = now;
  return true;
}

void VtConsole::pumpInput() {
  if (tty_ && menuInput_) {
    for (int reads = 0; reads < 64 && !inputDead_ && !inBackground_; ++reads) {
      pollfd p{tty_->inputFd(), POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      readInput(0);
    }
    if (decoder_.hasPartial() && nowMs() - lastInputMs_ >= kEscapeWaitMs) decoder_.timeout();
  }
  InputRecord record;
  while (decoder_.take(record)) model_->pushInput(record);
}

void VtConsole::drainRestOfSplitKey() {
  if (!menuInput_ || inputDead_ || !tty_->menuModesOn()) return;
  const long long deadline = lastInputMs_ + (quickEnd_ ? kQuickEndSplitRestWaitMs : kSplitRestWaitMs);
  // What already waits is read even when the program took longer than the wait to end.
  while (decoder_.restOfSplitKeyMayFollow() || decoder_.hasPartial()) {
    if (!readInput(static_cast<int>(std::max(0LL, deadline - nowMs())))) break;
  }
}

void VtConsole::inputGone() {
  inputDead_ = true;
  model_->setInputIsConsole(false);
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
  if (!tty_ || g_console != this) return;
  const platform::signals::Pending s = platform::signals::take();
  if (s.hangup || s.terminate) {
    // Console close (hang-up) or shut-down: the control handlers run here, on the main
    // thread, then the process ends by the signal with the terminal put back.
    model_->raiseCtrlEvent(s.hangup ? kCtrlCloseEvent : kCtrlShutdownEvent);
    if (!s.hangup) flush();
    VtTty::endBy(s.hangup ? SIGHUP : SIGTERM);
  }
  if (s.resized && outputIsConsole()) {
    int width = 0;
    int height = 0;
    if (tty_->size(width, height)) terminalResized(width, height);
  }
  if ((s.continued || inBackground_) && tty_->isForeground()) {
    // Back in the foreground (the screen may have been used meanwhile): the modes and the
    // screen are ours again.
    inBackground_ = false;
    if (menuInput_) enterMenuModes();
    screen_->cursorShownElsewhere();
    if (screen_->showsCells()) screen_->repaintAll();
  } else if (s.continued) {
    inBackground_ = true;
  }
}

bool VtConsole::peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  ensureSetUp();
  startMenuInput();
  serviceSignals();
  pumpInput();
  const bool ok = model_->peekConsoleInputA(h, record, count);
  if (!ok || count == 0) flush();  // nothing pending: the program is about to wait
  return ok;
}

bool VtConsole::readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) {
  ensureSetUp();
  startMenuInput();
  serviceSignals();
  pumpInput();
  if (inputIsConsole() && h == ConsoleModel::kInputHandle) {
    while (model_->pendingInput() == 0 && tty_ && !inputDead_) waitForInput(h, 1000);
  }
  return model_->readConsoleInputA(h, record, count);
}

bool VtConsole::waitForInput(Handle h, int timeoutMs) {
  ensureSetUp();
  startMenuInput();
  serviceSignals();
  pumpInput();
  if (model_->pendingInput() > 0) return true;
  flush();
  if (!tty_) return false;
  const long long deadline = nowMs() + std::max(timeoutMs, 0);
  const bool watchInput = inputIsConsole() && h == ConsoleModel::kInputHandle && tty_->inputIsTerminal();
  for (;;) {
    long long wait = deadline - nowMs();
    if (decoder_.hasPartial()) wait = std::min(wait, std::max(0LL, lastInputMs_ + kEscapeWaitMs - nowMs()));
    pollfd fds[2];
    int n = 0;
    if (platform::signals::wakeFd() >= 0) fds[n++] = pollfd{platform::signals::wakeFd(), POLLIN, 0};
    if (watchInput && !inputDead_ && !inBackground_) fds[n++] = pollfd{tty_->inputFd(), POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::max(wait, 0LL)));
    serviceSignals();
    pumpInput();  // also notices a hang-up
    if (model_->pendingInput() > 0) return true;
    flush();  // a repaint after a resize or a continue
    if (nowMs() >= deadline) return false;
    if (n == 0 || (inputDead_ && platform::signals::wakeFd() < 0)) {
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
