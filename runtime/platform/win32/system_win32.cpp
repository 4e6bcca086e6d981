// The Windows side of the system services: the C run-time's file functions, its case-blind
// environment and cmd.exe through system.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

std::FILE* reopenAsText(const Text& nativePath, std::FILE* stream) {
  return std::freopen(nativePath.c_str(), "rt", stream);
}

int removeFile(const Text& nativePath) { return std::remove(nativePath.c_str()) == 0 ? 0 : errno; }

bool isComponentSeparator(unsigned char c) { return c == '\\'; }

std::FILE* openForWriting(const Text& nativePath) { return std::fopen(nativePath.c_str(), "wb"); }

int runCommandLine(const Text& commandLine) { return std::system(commandLine.c_str()); }

}  // namespace platform
