// The POSIX side of the system services: POSIX paths, a case-blind environment, files
// opened without waiting on FIFOs, and the built-in interpreter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_interpreter.h"
#include "pending_temporaries.h"
#include "system_platform.h"

extern char** environ;

namespace platform {

namespace {

// Drops O_NONBLOCK again once the open itself can no longer wait, so reads and writes block
// as on any ordinary file.
bool makeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

}  // namespace

Text nativePath(const Text& path, std::size_t verbatimPrefix) {
  Text result = path;
  for (std::size_t i = verbatimPrefix; i < result.size(); ++i) {
    if (result[i] == '\\') result[i] = '/';
  }
  return result;
}

std::optional<Text> lookupEnvironment(const Text& name) {
  if (name.empty() || name.find('=') != Text::npos || name.find('\0') != Text::npos) {
    return std::nullopt;
  }
  Text lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  if (const char* value = std::getenv(lower.c_str())) return Text(value);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* e = *entry;
    std::size_t i = 0;
    while (i < name.size() && e[i] != '\0' && e[i] != '=' && TextOps::upperByte(e[i]) == TextOps::upperByte(name[i])) ++i;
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

bool fileExists(const Text& nativePath) {
  struct stat info;
  return lstat(nativePath.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool isOwnFile(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         info.st_uid == geteuid();
}

int removeAtFatalSignal(const Text& nativePath) { return addPendingTemporary(nativePath); }

void keepAtFatalSignal(int& slot) { dropPendingTemporary(slot); }

int runCommandLine(const Text& commandLine) { return interpreter::run(commandLine); }

}  // namespace platform
