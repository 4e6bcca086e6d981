/*
 * Does the daily run's system work with POSIX calls: handing the path's bytes to the wrapper,
 * telling whether a directory is there, and starting a refresh that outlives the run. Failures
 * come back as errno values, false or an empty result. descriptorThreeOpen has to be asked before
 * anything is opened, since the next file opened could itself get number 3.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "daily_system.h"

extern char** environ;

namespace picker::daily_system {

bool descriptorThreeOpen() { return fcntl(3, F_GETFD) != -1; }

int handOver(std::string_view bytes, bool toDescriptor3) {
  const int fd = toDescriptor3 ? 3 : 1;
  // Text still buffered in stdout goes out first, because write below bypasses that buffer.
  if (!toDescriptor3) std::fflush(stdout);
  int error = 0;
  while (!bytes.empty()) {
    // write may take only part of the bytes, to a pipe for instance: if 10 of 25 are taken, the
    // next round sends the other 15.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The wrapper reads to the end of the descriptor: it ends here, not when a refresh started
  // later would end.
  if (toDescriptor3) ::close(3);
  return error;
}

Presence lookAt(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Presence::gone;  // would name a shorter path
  struct stat info;
  // stat follows symbolic links, so a link to a directory is present and a dangling one is gone.
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Presence::present : Presence::gone;
  return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? Presence::gone : Presence::present;
}

terminal_text::Encoding namesEncoding() { return terminal_text::Encoding::utf8; }

bool modifiedAt(std::FILE* file, std::int64_t& seconds) {
  struct stat info;
  if (::fstat(fileno(file), &info) != 0) return false;
  seconds = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

namespace {

// The path of name in this executable's directory: /opt/bin/x gives /opt/bin/ and the name. Empty
// when /proc cannot tell or the file is not executable, and the caller then searches PATH.
std::string besideExecutable(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  path += name;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

bool startRefresh() {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The actions run in the order added, so descriptor 1 is already the null device when 2 becomes
  // its copy.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // what the wrapper handed down too
#endif
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // Blocked and ignored signals would otherwise be inherited by the child.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attributes, flags);

  const std::string beside = besideExecutable("jdtool");
  char program[] = "jdtool";
  char option[] = "--refresh";
  char* arguments[] = {program, option, nullptr};
  pid_t child = 0;
  const int error = beside.empty() ? posix_spawnp(&child, program, &actions, &attributes, arguments, environ)
                                   : posix_spawn(&child, beside.c_str(), &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn calls return the error number itself and do not report through errno.
  return error == 0;
}

std::FILE* openTerminal(bool forWriting) { return std::fopen("/dev/tty", forWriting ? "we" : "re"); }

}  // namespace picker::daily_system
