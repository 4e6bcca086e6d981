// The Windows side of ReplacementFile: an exclusive temporary name with a random suffix,
// MoveFileEx over the target, and the target's attributes kept.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "replacement_file.h"

namespace {

// 16 hex digits from the system's random source (rand_s); should it fail, digits that still
// differ from call to call (_O_EXCL keeps even those from taking over another file).
Text randomSuffix() {
  static unsigned fallback = 0;
  unsigned words[2];
  for (unsigned& word : words) {
    if (rand_s(&word) != 0) word = (fallback = fallback * 1664525u + 1013904223u + GetCurrentProcessId());
  }
  static const char kHex[] = "0123456789abcdef";
  Text suffix;
  for (unsigned word : words) {
    for (int shift = 28; shift >= 0; shift -= 4) suffix += kHex[(word >> shift) & 15];
  }
  return suffix;
}

}  // namespace

int ReplacementFile::open(const Text& target, const Options& options) {
  abandon();
  if (target.empty() || target.find('\0') != Text::npos) return ENOENT;
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    // The C run-time's open for writing refuses a read-only file too.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  }
  const Text prefix = temporaryPrefix(target, "\\/:");
  if (prefix.empty()) return EISDIR;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Text candidate = prefix + randomSuffix() + ".tmp";
    const int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd == -1) {
      if (errno == EEXIST) continue;
      return errno;
    }
    temporary_.swap(candidate);
    stream_ = _fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const int error = errno;
      _close(fd);
      abandon();
      return error;
    }
    target_ = target;
    sync_ = options.syncBeforeRename;
    // The attributes a replaced file keeps (hidden, system, archive), put back after the move.
    platformState_ = attributes == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int>(attributes & ~FILE_ATTRIBUTE_NORMAL);
    return 0;
  }
  return EEXIST;
}

int ReplacementFile::syncToDisk(std::FILE* stream) { return _commit(_fileno(stream)) != 0 ? errno : 0; }

int ReplacementFile::putInPlace() {
  if (MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | (sync_ ? MOVEFILE_WRITE_THROUGH : 0)) ==
      0) {
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  }
  if (platformState_ > 0) SetFileAttributesA(target_.c_str(), static_cast<DWORD>(platformState_));
  platformState_ = -1;
  temporary_.clear();
  return 0;
}

void ReplacementFile::removeTemporary() {
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
  platformState_ = -1;
}
