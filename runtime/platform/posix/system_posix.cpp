// The POSIX side of the system services: POSIX paths, a case-blind environment, files
// opened without waiting on FIFOs or following planted links, and the built-in interpreter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

std::FILE* reopenAsText(const Text&, std::FILE* stream) {
  // Text mode is binary mode here; reopening by name would only look the path up again.
  if (fseeko(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  std::clearerr(stream);
  return stream;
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

int runCommandLine(const Text& commandLine) { return interpreter::run(commandLine); }

}  // namespace platform
