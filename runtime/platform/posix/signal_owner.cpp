#include "signal_owner.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::signals {

namespace {

// What the handlers read: set by the main thread with the signals held, read by handlers
// that call only async-signal-safe functions.
constexpr int kStages = 3;
std::atomic<CleanUpFunction> g_cleanUps[kStages];
std::atomic<void*> g_contexts[kStages];

volatile sig_atomic_t g_deferClose = 0;
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;
int g_wakeRead = -1;  // self-pipe: a handler writes a byte so that a poll wakes up
int g_wakeWrite = -1;

void onEnding(int sig, siginfo_t* info, void* context);
void onStop(int sig, siginfo_t* info, void* context);
void onFlag(int sig, siginfo_t* info, void* context);
void onBackgroundRead(int sig, siginfo_t* info, void* context);

// Every signal this room handles, with what was installed before its handler.
struct Watched {
  int sig;
  void (*handler)(int, siginfo_t*, void*);
  int flags;
  struct sigaction previous;
};
Watched g_watched[] = {
    {SIGINT, onEnding, SA_RESTART, {}},
    {SIGQUIT, onEnding, SA_RESTART, {}},
    {SIGTERM, onEnding, SA_RESTART, {}},
    {SIGHUP, onEnding, SA_RESTART, {}},
    {SIGTSTP, onStop, SA_RESTART, {}},
    {SIGCONT, onFlag, SA_RESTART, {}},
    {SIGWINCH, onFlag, SA_RESTART, {}},
    // No SA_RESTART: a read that races with the shell taking the terminal back fails
    // instead of stopping the process and then waiting, restarted, in the shell's line mode.
    {SIGTTIN, onBackgroundRead, 0, {}},
};
constexpr int kEndingSignals = 4;  // the first four of g_watched
constexpr int kWatched = sizeof g_watched / sizeof g_watched[0];

Watched* watchedFor(int sig) {
  for (Watched& w : g_watched) {
    if (w.sig == sig) return &w;
  }
  return nullptr;
}

void setAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Blocks the first count signals of g_watched; previous gets the mask before.
void holdFirst(int count, sigset_t& previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < count; ++i) sigaddset(&set, g_watched[i].sig);
  pthread_sigmask(SIG_BLOCK, &set, &previous);
}

// Every handled signal held back for the object's lifetime.
class Held {
 public:
  Held() { holdFirst(kWatched, previous_); }
  ~Held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t previous_;
};

// Installs the handler of w unless it is in place already or the signal is ignored; what
// was there before is kept to run after the clean-ups.
void install(Watched& w) {
  struct sigaction current {};
  if (sigaction(w.sig, nullptr, &current) != 0) return;
  const bool info = (current.sa_flags & SA_SIGINFO) != 0;
  if ((info && current.sa_sigaction == w.handler) || (!info && current.sa_handler == SIG_IGN)) return;
  struct sigaction action {};
  action.sa_sigaction = w.handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | w.flags;
  Held held;  // no handler sees previous half-written
  w.previous = current;
  sigaction(w.sig, &action, nullptr);
}

void runCleanUp(int stage) {
  const CleanUpFunction fn = g_cleanUps[stage].load();
  if (fn != nullptr) fn(g_contexts[stage].load());
}

void runCleanUps() {
  for (int stage = 0; stage < kStages; ++stage) runCleanUp(stage);
}

[[noreturn]] void dieBy(int sig) {
  setAction(sig, SIG_DFL);
  unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

// Runs what was installed before this room's handler; false when that was the default action.
bool runPrevious(int sig, siginfo_t* info, void* context) {
  const Watched* w = watchedFor(sig);
  if (w == nullptr) return false;
  const struct sigaction& previous = w->previous;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction == nullptr) return false;
    previous.sa_sigaction(sig, info, context);
    return true;
  }
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return false;
  previous.sa_handler(sig);
  return true;
}

void wakeMainThread() {
  if (g_wakeWrite >= 0) {
    const char byte = 1;
    const ssize_t n = ::write(g_wakeWrite, &byte, 1);
    (void)n;
  }
}

void onEnding(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if ((sig == SIGTERM || sig == SIGHUP) && g_deferClose) {
    if (sig == SIGHUP) {
      g_hangup = 1;
    } else {
      g_terminate = 1;
    }
    wakeMainThread();
  } else {
    runCleanUps();
    if (!runPrevious(sig, info, context)) dieBy(sig);
  }
  errno = savedErrno;
}

void onStop(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  runCleanUp(static_cast<int>(CleanUp::terminal));
  if (!runPrevious(sig, info, context)) {
    setAction(SIGTSTP, SIG_DFL);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    // Continued: the main thread puts the modes and the screen back, in the foreground.
    install(*watchedFor(SIGTSTP));
  }
  g_continued = 1;
  wakeMainThread();
  errno = savedErrno;
}

void onFlag(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (sig == SIGCONT) {
    g_continued = 1;
  } else {
    g_resized = 1;
  }
  wakeMainThread();
  runPrevious(sig, info, context);
  errno = savedErrno;
}

void onBackgroundRead(int sig, siginfo_t* info, void* context) { runPrevious(sig, info, context); }

}  // namespace

void setCleanUp(CleanUp stage, CleanUpFunction fn, void* context) {
  const int i = static_cast<int>(stage);
  if (g_cleanUps[i].load() != fn || g_contexts[i].load() != context) {
    Held held;
    g_cleanUps[i].store(nullptr);
    g_contexts[i].store(context);
    g_cleanUps[i].store(fn);
  }
  // Again each time: a handler installed since the last call is run after the clean-ups.
  for (int k = 0; k < kEndingSignals; ++k) install(g_watched[k]);
}

void clearCleanUp(CleanUp stage, CleanUpFunction fn, void* context) {
  const int i = static_cast<int>(stage);
  Held held;
  if (g_cleanUps[i].load() == fn && g_contexts[i].load() == context) g_cleanUps[i].store(nullptr);
}

void watchTerminalSignals() {
  static const bool piped = [] {
    int fds[2];
    if (pipe(fds) != 0) return false;
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];
    return true;
  }();
  (void)piped;
  for (Watched& w : g_watched) install(w);
}

void deferCloseSignals(bool on) { g_deferClose = on ? 1 : 0; }

Pending take() {
  if (g_wakeRead >= 0) {
    char buffer[64];
    while (::read(g_wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
  Pending p;
  p.hangup = g_hangup != 0;
  p.terminate = g_terminate != 0;
  p.continued = g_continued != 0;
  p.resized = g_resized != 0;
  g_continued = 0;
  g_resized = 0;
  return p;
}

int wakeFd() { return g_wakeRead; }

void endProcessBy(int sig) {
  Held held;
  runCleanUps();
  dieBy(sig);
}

void ignoreFileSizeLimit() {
  static const bool ignored = [] {
    setAction(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

namespace {

std::atomic<BusErrorRepair> g_busRepair{nullptr};
struct sigaction g_previousBusAction;

void onBusError(int sig, siginfo_t* info, void*) {
  const BusErrorRepair repair = g_busRepair.load();
  if (info->si_code > 0 && repair != nullptr && repair(*info)) return;  // the read runs again
  // Any other fault, or one sent by a process: handled as before, once the faulting
  // instruction runs again (or the signal is taken from the sender at once).
  sigaction(sig, &g_previousBusAction, nullptr);
  if (info->si_code <= 0) raise(sig);
}

}  // namespace

bool repairBusErrors(BusErrorRepair repair) {
  g_busRepair.store(repair);
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
  }();
  return installed;
}

EndingSignalsHeld::EndingSignalsHeld() { holdFirst(kEndingSignals, previous_); }

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace platform::signals
