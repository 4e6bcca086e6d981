// The tty's menu modes and the clean-ups of the signals that end the process: the modes
// computed from the saved ones, a key typed ahead under the saved modes, and Ctrl+C while a
// file is written, whatever was set up first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pending_temporaries.h"
#include "signal_owner.h"
#include "system_services.h"
#include "test_support.h"
#include "vt_console.h"
#include "vt_tty.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using platform::signals::CleanUp;

TEST(VtTtyModes, TheMenuModesComeFromTheSavedOnes) {
  // A shell's usual line mode: line editing, echo, CR read as LF, flow control, Ctrl+Z.
  termios saved{};
  saved.c_iflag = ICRNL | IXON | ISTRIP | BRKINT;
  saved.c_oflag = OPOST | ONLCR;
  saved.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN;
  saved.c_cc[VSUSP] = 'Z' - '@';
  saved.c_cc[VINTR] = 'C' - '@';
  saved.c_cc[VMIN] = 1;
  saved.c_cc[VTIME] = 5;
  const termios menu = menuModes(saved);
  const struct {
    const char* what;
    bool holds;
  } cases[] = {
      {"Ctrl+Z suspends nothing", menu.c_cc[VSUSP] == _POSIX_VDISABLE},
      {"a CR typed in the menu stays CR (Enter), no ICRNL", (menu.c_iflag & ICRNL) == 0},
      {"an LF stays LF (Ctrl+J), no INLCR or IGNCR", (menu.c_iflag & (INLCR | IGNCR)) == 0},
      {"Ctrl+S and Ctrl+Q are keys", (menu.c_iflag & IXON) == 0},
      {"all 8 bits", (menu.c_iflag & ISTRIP) == 0},
      {"no line editing, no echo, no literal-next", (menu.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN)) == 0},
      {"Ctrl+C and Ctrl+\\ stay signals", (menu.c_lflag & ISIG) != 0 && menu.c_cc[VINTR] == saved.c_cc[VINTR]},
      {"reads never block", menu.c_cc[VMIN] == 0 && menu.c_cc[VTIME] == 0},
      {"output as before", menu.c_oflag == saved.c_oflag},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds) << c.what;

  // For a menu that reads Ctrl+C itself: only the interrupt character is off.
  termios interruptAsKey = interruptAsKeyModes(saved);
  EXPECT_EQ(interruptAsKey.c_cc[VINTR], _POSIX_VDISABLE);
  EXPECT_NE(interruptAsKey.c_lflag & ISIG, 0u) << "Ctrl+\\ stays a signal";
  interruptAsKey.c_cc[VINTR] = menu.c_cc[VINTR];
  EXPECT_EQ(std::memcmp(&interruptAsKey, &menu, sizeof menu), 0);
}

/// A pseudo-terminal whose slave this process keeps open, in the system's default modes.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  /// Everything the slave's side wrote until nothing comes for a moment.
  std::string drain() const {
    std::string got;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
};

/// In a forked child: a session of its own whose controlling terminal is the slave, on
/// descriptors 0, 1 and 2, with TERM=xterm.
void becomeSessionOf(const Pty& pty) {
  close(pty.master);
  if (login_tty(dup(pty.slave)) != 0) _exit(90);
  setenv("TERM", "xterm", 1);
}

/// The child's status, or -1 when it had not ended after seconds (it is then killed).
int waitFor(pid_t child, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 20; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

TEST(VtTtyModes, AnEnterTypedBeforeTheMenuModesIsEnter) {
  // Under the saved modes ICRNL made the typed CR an LF; the menu still reads it as Enter,
  // not as Ctrl+J.
  Pty pty;
  ASSERT_GE(pty.master, 0);
  ASSERT_EQ(write(pty.master, "\r", 1), 1);
  pollfd line{pty.slave, POLLIN, 0};
  ASSERT_EQ(poll(&line, 1, 2000), 1) << "the typed line never reached the slave";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    becomeSessionOf(pty);
    VtConsole c;
    const Handle in = c.getStdHandle(StdHandle::input);
    for (int i = 0; i < 20 && c.waitForInput(in, 100) == false; ++i) {
    }
    InputRecord r;
    uint32_t count = 0;
    if (!c.readConsoleInputA(in, r, count) || count != 1 || !r.keyEvent.keyDown) _exit(2);
    termios now{};
    tcgetattr(0, &now);
    if ((now.c_iflag & ICRNL) != 0 || now.c_cc[VSUSP] != _POSIX_VDISABLE) _exit(3);
    _exit(r.keyEvent.asciiChar == '\r' && r.keyEvent.controlKeyState == 0 ? 0 : 1);
  }
  const int status = waitFor(child, 10);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const char* const outcome[] = {"", "read as Ctrl+J", "no key read", "the tty lacks the menu modes"};
  EXPECT_EQ(WEXITSTATUS(status), 0) << outcome[std::min(WEXITSTATUS(status), 3)];
}

// The clean-ups of the test children write what they see to this descriptor.
int g_report = -1;

void report(char c) {
  const ssize_t n = write(g_report, &c, 1);
  (void)n;
}

/// Forks a child whose report() reaches the parent through reports, with SIGINT's default
/// action; 0 in the child, as fork.
pid_t forkReporting(int& reports) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    g_report = fds[1];
    signal(SIGINT, SIG_DFL);
    return 0;
  }
  close(fds[1]);
  reports = fds[0];
  return child;
}

std::string readReport(int fd) {
  std::string got;
  char buffer[64];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  return got;
}

TEST(SignalOwner, TheCleanUpsRunInTheirOrderWhateverOrderTheyWereSetIn) {
  CleanUp stages[] = {CleanUp::temporaryFiles, CleanUp::menuRows, CleanUp::terminal};
  std::sort(std::begin(stages), std::end(stages));
  do {
    int reports = -1;
    const pid_t child = forkReporting(reports);
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const CleanUp stage : stages) {
        platform::signals::setCleanUp(stage, [](void* c) { report(*static_cast<const char*>(c)); },
                                      const_cast<char*>(stage == CleanUp::menuRows   ? "1"
                                                        : stage == CleanUp::terminal ? "2"
                                                                                     : "3"));
      }
      raise(SIGINT);
      _exit(0);
    }
    const std::string got = readReport(reports);
    close(reports);
    const int status = waitFor(child, 10);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(got, "123") << "set in the order " << static_cast<int>(stages[0]) << static_cast<int>(stages[1])
                          << static_cast<int>(stages[2]);
  } while (std::next_permutation(std::begin(stages), std::end(stages)));
}

/// The entries of directory fd besides "." and "..", read with nothing but system calls.
int entriesIn(int fd) {
  char buffer[4096];
  int count = 0;
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) return count;
    for (long at = 0; at < n;) {
      const char* entry = buffer + at;
      unsigned short length = 0;
      std::memcpy(&length, entry + 16, sizeof length);
      const char* name = entry + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++count;
      at += length;
    }
  }
}

int g_directory = -1;

// The menu rows' clean-up of the test: reports whether the tty still has the menu modes
// ('M') and the temporary file is still there ('F'), as both must be put right after it.
void menuRowsSeen(void*) {
  termios now{};
  report(tcgetattr(0, &now) == 0 && (now.c_lflag & ICANON) == 0 ? 'M' : 'm');
  report(entriesIn(g_directory) == 2 ? 'F' : 'f');
}

TEST(SignalOwner, CtrlCWhileAFileIsWrittenRunsEveryCleanUpWhateverWasSetUpFirst) {
  for (const bool consoleFirst : {true, false}) {
    SCOPED_TRACE(consoleFirst ? "the console set up first" : "the file opened first");
    test_support::TemporaryDirectory dir("signal owner");
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/Quor$5.bat";
    std::ofstream(file) << "old";
    Pty pty;
    ASSERT_GE(pty.master, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    int reports = -1;
    const pid_t child = forkReporting(reports);
    ASSERT_GE(child, 0);
    if (child == 0) {
      becomeSessionOf(pty);
      g_directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      platform::refuseUnnamedFiles(true);  // the temporary file has a name to be seen
      platform::signals::setCleanUp(CleanUp::menuRows, menuRowsSeen);
      VtTty tty;
      SystemServices s;
      auto setUpConsole = [&] {
        tty.registerCleanUp();
        tty.enterMenuModes();
      };
      if (consoleFirst) setUpConsole();
      s.openOutput(file, 1);
      s.writeLine(1, Text(100000, 'x'));
      if (!consoleFirst) setUpConsole();
      report('R');
      for (;;) pause();
    }
    char ready = 0;
    ASSERT_EQ(read(reports, &ready, 1), 1) << "the child never got ready";
    pty.drain();
    ASSERT_EQ(write(pty.master, "\x03", 1), 1);  // Ctrl+C
    const int status = waitFor(child, 10);
    const std::string seen = readReport(reports);
    close(reports);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(seen, "MF") << "the menu rows' clean-up did not run first";
    EXPECT_NE(pty.drain().find(kTerminalDefaults), std::string::npos) << "the terminal defaults were not sent";
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file was left";
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  }
}

}  // namespace
}  // namespace console
