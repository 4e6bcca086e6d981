// The POSIX side of the system services: POSIX paths, a case-blind environment, files
// opened without waiting on FIFOs or following planted links, and the built-in interpreter.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_interpreter.h"
#include "platform.h"

extern char** environ;

namespace platform {

namespace {

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Drops O_NONBLOCK again once the open itself can no longer wait, so reads and writes block
// as on any ordinary file.
bool makeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

}  // namespace

Text nativePath(const Text& path) {
  Text result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::optional<Text> lookupEnvironment(const Text& name) {
  if (name.empty() || name.find('=') != Text::npos || name.find('\0') != Text::npos) {
    return std::nullopt;
  }
  if (const char* exact = std::getenv(name.c_str())) return Text(exact);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* e = *entry;
    std::size_t i = 0;
    while (i < name.size() && e[i] != '\0' && e[i] != '=' && foldAscii(e[i]) == foldAscii(name[i])) ++i;
    if (i == name.size() && e[i] == '=') return Text(e + i + 1);
  }
  return std::nullopt;
}

std::FILE* openForReading(const Text& nativePath) {
  // O_NONBLOCK: a FIFO planted under the name must not make the open wait for a writer.
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || !makeBlocking(fd)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

bool measureSize(std::FILE* stream, std::int64_t& size) {
  if (fseeko(stream, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(stream);
  if (end < 0) return false;
  size = static_cast<std::int64_t>(end);
  return true;
}

bool seekInput(std::FILE* stream, std::int64_t offset) {
  if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  std::clearerr(stream);
  return true;
}

// Text mode is binary mode here.
std::size_t readText(std::FILE* stream, char* buffer, std::size_t capacity, bool&) {
  return std::fread(buffer, 1, capacity, stream);
}

int removeFile(const Text& nativePath) {
  if (::unlink(nativePath.c_str()) == 0) return 0;
  const int error = errno;
  // A directory is refused as on Windows: access denied, never removed.
  struct stat info;
  if (error == EISDIR || (error == EPERM && lstat(nativePath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    return EACCES;
  }
  return error;
}

bool isComponentSeparator(unsigned char c) { return c == '\\' || c == '/'; }

namespace {

// Opens a device or FIFO for binary writing in place.
std::FILE* openForWriting(const Text& nativePath) {
  // O_NOFOLLOW: a symbolic link planted under the name is not followed, the open fails.
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0666);
  if (fd == -1) return nullptr;
  if (!makeBlocking(fd)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace

std::FILE* openReplacement(const Text& nativeTarget, Text& temporaryPath) {
  static const bool sizeLimitSignalIgnored = [] {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  }();
  (void)sizeLimitSignalIgnored;

  temporaryPath.clear();
  struct stat info;
  if (lstat(nativeTarget.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) return nullptr;
    if (!S_ISREG(info.st_mode)) return openForWriting(nativeTarget);
  }
  const std::size_t slash = nativeTarget.rfind('/');
  const Text directory = slash == Text::npos ? Text() : nativeTarget.substr(0, slash + 1);
  const Text name = slash == Text::npos ? nativeTarget : nativeTarget.substr(slash + 1);
  if (name.empty()) return nullptr;
  // Short enough for any file system whatever the target's name; the pid and a counter make
  // it this process's own, and O_EXCL makes sure no other file is taken over.
  const Text prefix = directory + "." + name.substr(0, 40) + ".";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Text candidate = prefix + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".part";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd == -1) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    temporaryPath.swap(candidate);
    return stream;
  }
  return nullptr;
}

int replaceFile(const Text& temporaryPath, const Text& nativeTarget) {
  return ::rename(temporaryPath.c_str(), nativeTarget.c_str()) == 0 ? 0 : errno;
}

int runCommandLine(const Text& commandLine) { return interpreter::run(commandLine); }

}  // namespace platform
