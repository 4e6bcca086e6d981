// The Windows side of the system services: the C run-time's file functions, MoveFileEx to put
// a written file in place, its case-blind environment and cmd.exe through system.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

// Asks the mingw-w64 start-up to expand wildcards in the arguments.
int _dowildcard = -1;

namespace platform {

Text nativePath(const Text& path) {
  Text result = path;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

std::optional<Text> lookupEnvironment(const Text& name) {
  if (name.empty()) return std::nullopt;
  if (const char* value = std::getenv(name.c_str())) return Text(value);
  return std::nullopt;
}

std::FILE* openForReading(const Text& nativePath) { return std::fopen(nativePath.c_str(), "rb"); }

bool measureSize(std::FILE* stream, std::int64_t& size) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return false;
  const long long end = _ftelli64(stream);
  if (end < 0) return false;
  size = static_cast<std::int64_t>(end);
  return true;
}

bool seekInput(std::FILE* stream, std::int64_t offset) {
  if (_fseeki64(stream, offset, SEEK_SET) != 0) return false;
  std::clearerr(stream);
  return true;
}

// The C run-time's text mode as far as the lines need it, done on binary reads so that each
// delivered byte is the file's byte at the same place: the data ends at a Ctrl-Z. CR LF is
// left for the line reader, which drops only the CR directly before an LF.
std::size_t readText(std::FILE* stream, char* buffer, std::size_t capacity, bool& dataEnded) {
  constexpr char kCtrlZ = 0x1A;
  if (dataEnded) return 0;
  const std::size_t got = std::fread(buffer, 1, capacity, stream);
  if (const void* stop = std::memchr(buffer, kCtrlZ, got)) {
    dataEnded = true;
    return static_cast<std::size_t>(static_cast<const char*>(stop) - buffer);
  }
  return got;
}

int removeFile(const Text& nativePath) { return std::remove(nativePath.c_str()) == 0 ? 0 : errno; }

bool isComponentSeparator(unsigned char c) { return c == '\\'; }

std::FILE* openReplacement(const Text& nativeTarget, Text& temporaryPath) {
  temporaryPath.clear();
  const DWORD attributes = GetFileAttributesA(nativeTarget.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  const std::size_t separator = nativeTarget.find_last_of("\\:");
  const Text directory = separator == Text::npos ? Text() : nativeTarget.substr(0, separator + 1);
  const Text name = separator == Text::npos ? nativeTarget : nativeTarget.substr(separator + 1);
  if (name.empty()) return nullptr;
  // The pid and a counter make the name this process's own; _O_EXCL makes sure no other
  // file is taken over.
  const Text prefix = directory + "." + name.substr(0, 40) + ".";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Text candidate = prefix + std::to_string(_getpid()) + "-" + std::to_string(++counter) + ".part";
    const int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd == -1) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
      _close(fd);
      std::remove(candidate.c_str());
      return nullptr;
    }
    temporaryPath.swap(candidate);
    return stream;
  }
  return nullptr;
}

int replaceFile(const Text& temporaryPath, const Text& nativeTarget) {
  if (MoveFileExA(temporaryPath.c_str(), nativeTarget.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

int runCommandLine(const Text& commandLine) { return std::system(commandLine.c_str()); }

}  // namespace platform
