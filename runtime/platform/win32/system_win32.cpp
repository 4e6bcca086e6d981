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

#include "platform.h"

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

bool rewindInput(std::FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_SET) != 0) return false;
  std::clearerr(stream);
  return true;
}

std::size_t removedCrLimit(std::size_t capacity) { return capacity / 2; }

// The text mode of the C run-time done here on binary reads, so the reader knows which file
// bytes each delivered byte came from.
std::size_t readText(std::FILE* stream, char* buffer, std::size_t capacity, TextReadState& state,
                     std::uint32_t* removedCrs, std::size_t& removedCount) {
  constexpr char kCtrlZ = 0x1A;
  removedCount = 0;
  while (!state.dataEnded) {
    std::size_t size = 0;
    if (state.crHeld) buffer[size++] = '\r';
    state.crHeld = false;
    const std::size_t got = std::fread(buffer + size, 1, capacity - size, stream);
    if (got == 0) return size;  // a held CR with nothing after it stays
    size += got;
    if (const void* stop = std::memchr(buffer, kCtrlZ, size)) {
      size = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer);
      state.dataEnded = true;
    } else if (buffer[size - 1] == '\r') {
      state.crHeld = true;
      --size;
    }
    std::size_t out = 0;
    std::size_t in = 0;
    while (in < size) {
      const auto* cr = static_cast<const char*>(std::memchr(buffer + in, '\r', size - in));
      const std::size_t run = (cr != nullptr ? static_cast<std::size_t>(cr - buffer) : size) - in;
      if (out != in) std::memmove(buffer + out, buffer + in, run);
      out += run;
      in += run;
      if (cr == nullptr) break;
      ++in;  // past the CR
      if (in < size && buffer[in] == '\n') {
        removedCrs[removedCount++] = static_cast<std::uint32_t>(out);
      } else {
        buffer[out++] = '\r';
      }
    }
    if (out > 0) return out;
    // Nothing to deliver yet: the block was one CR held back, or the data ended.
  }
  return 0;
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
