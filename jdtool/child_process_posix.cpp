// The programs jdtool runs, on POSIX: posix_spawnp and waitpid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

#include "child_process.h"
#include "text.h"

// Starts another program, waits for it and turns its end into one number. runChild copies the
// arguments and the filtered environment, points C arrays into those copies, spawns, drains the
// captured standard error and then reaps the child. When a caller asks for signals, the handler
// and runChild share two globals, the child's pid and the first signal received, so one such call
// may run at a time.
extern char** environ;

namespace jdtool {
namespace {

constexpr std::size_t kMostCaptured = 64 * 1024;
constexpr int kPassedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gSignalled = 0;

// Stays with async-signal-safe work: a flag and kill. On Linux a si_code of 0 or less means that a
// process sent the signal, while Ctrl+C carries a positive code.
void onSignal(int sig, siginfo_t* info, void*) {
  if (gSignalled == 0) gSignalled = sig;
  // Sent by a process (kill, a shell's trap) rather than by the terminal to the whole group.
  if (info != nullptr && info->si_code <= 0 && gChild > 0) kill(static_cast<pid_t>(gChild), sig);
}

// Needs the '=' right after the name, so TEMP matches "temp=/x" but not "TEMPDIR=/x".
bool sameName(const char* entry, const Text& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (entry[i] == '\0' || TextOps::upperByte(entry[i]) != TextOps::upperByte(name[i])) return false;
  }
  return entry[name.size()] == '=';
}

// Names in set are dropped from the inherited entries before any is added, so setting both TEMP
// and temp leaves exactly those two of that name.
std::vector<Text> childEnvironment(const ChildOptions& options) {
  std::vector<Text> names = options.unset;
  for (const auto& [name, value] : options.set) names.push_back(name);
  std::vector<Text> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool dropped = false;
    for (const Text& name : names) dropped = dropped || sameName(*entry, name);
    if (!dropped) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.set) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into texts, which must outlive it and stay unchanged; the closing null is the
// end mark that spawn looks for.
std::vector<char*> pointers(std::vector<Text>& texts) {
  std::vector<char*> result;
  for (Text& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

Text findProgram(const Text& name) {
#ifdef __linux__
  char self[4096];
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (size > 0) {
    Text path(self, static_cast<std::size_t>(size));
    path = path.substr(0, path.rfind('/') + 1) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
#endif
  return name;
}

// Starting at 3 keeps the duplicate off descriptors 0 to 2, which runChild replaces in a quiet
// child.
int inherit(int fd) { return fcntl(fd, F_DUPFD, 3); }

Text descriptorPath(int fd) {
#ifdef __linux__
  return "/proc/self/fd/" + std::to_string(fd);
#else
  return "/dev/fd/" + std::to_string(fd);
#endif
}

void lowerPriority() {
  // nice can return -1 as a real priority, so errno alone tells a failure and must be cleared
  // first.
  errno = 0;
  if (nice(10) == -1 && errno != 0) {
    // Already as low as it goes, or not allowed: run as it is.
  }
#if defined(__linux__) && defined(SYS_ioprio_set)
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
#endif
}

int runChild(const std::vector<Text>& argv, const ChildOptions& options) {
  std::vector<Text> arguments = argv;
  std::vector<Text> environment = childEnvironment(options);
  std::vector<char*> argp = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  int pipeEnds[2] = {-1, -1};
  if (options.errors != nullptr && pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Added after the quiet redirections, so captured errors win over the null device; the duplicate
  // on 2 lacks close-on-exec and survives into the child.
  if (pipeEnds[1] != -1) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);

  // The child starts with the default action of each signal that jdtool catches meanwhile.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  struct sigaction previous[std::size(kPassedSignals)];
  if (options.signalled != nullptr) {
    struct sigaction passing = {};
    passing.sa_sigaction = onSignal;
    passing.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&passing.sa_mask);
    gSignalled = 0;
    gChild = 0;
    for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
      sigaction(kPassedSignals[i], nullptr, &previous[i]);
      if (previous[i].sa_handler == SIG_IGN) continue;  // ignored by whoever started jdtool: stays so
      sigaction(kPassedSignals[i], &passing, nullptr);
      sigaddset(&defaults, kPassedSignals[i]);
    }
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this the child would inherit the blocked set that is in force during the spawn.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Held back until the child is known, so that none is lost before it can be passed on.
  sigset_t held;
  sigprocmask(SIG_BLOCK, &defaults, &held);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, argp[0], &actions, &attributes, argp.data(), envp.data());
  if (failed == 0) gChild = child;
  sigprocmask(SIG_SETMASK, &held, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While jdtool holds a write end itself, the read below would never see the end of the pipe.
  if (pipeEnds[1] != -1) close(pipeEnds[1]);
  int result = -1;
  if (failed == 0) {
    if (pipeEnds[0] != -1) {
      char buffer[4096];
      // Goes on reading after the cap and drops the bytes, since a child facing a full pipe would
      // block and never exit. With 65000 bytes held, room is 536 and the rest of a 4096-byte read
      // is discarded.
      for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = kMostCaptured - std::min(kMostCaptured, options.errors->size());
        options.errors->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      }
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    result = waited == child ? statusOf(status) : -1;
    gChild = 0;
  }
  if (pipeEnds[0] != -1) close(pipeEnds[0]);
  if (options.signalled != nullptr) {
    for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
      if (sigismember(&defaults, kPassedSignals[i])) sigaction(kPassedSignals[i], &previous[i], nullptr);
    }
    *options.signalled = gSignalled;
  }
  // posix_spawnp returns its error instead of setting errno; it is stored last, as the cleanup
  // calls may change errno.
  if (failed != 0) errno = failed;
  return result;
}

}  // namespace jdtool
