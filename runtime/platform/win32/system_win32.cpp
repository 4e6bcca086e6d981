// The Windows side of the system services: the C run-time's file functions, its case-blind
// environment and cmd.exe through system.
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

#include "system_platform.h"

// Asks the mingw-w64 start-up to expand wildcards in the arguments.
int _dowildcard = -1;

namespace platform {

Text nativePath(const Text& path, std::size_t) {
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

bool fileExists(const Text& nativePath) {
  if (GetFileAttributesA(nativePath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// TEMP is the user's own directory on Windows.
bool isOwnFile(std::FILE*) { return true; }

int removeAtFatalSignal(const Text&) { return -1; }

void keepAtFatalSignal(int& slot) { slot = -1; }

int runCommandLine(const Text& commandLine) { return std::system(commandLine.c_str()); }

}  // namespace platform
