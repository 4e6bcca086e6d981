// The Windows side of ReplacementFile: an exclusive temporary name with a random suffix, marked
// for deletion while it is written, renamed over the target at commit, the target's
// attributes kept.
//
// The deletion mark is the Windows counterpart of an unnamed file: the system removes a marked
// file when its last handle closes, however the process ends (Ctrl+C, a closed console, a
// forced end), so only a commit that clears the mark leaves the file. A second handle of the
// file (kept in unnamedFile_ as a C run-time descriptor) stays open after the stream is closed:
// through it commit clears the mark and renames the file in one step after the other.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "replacement_file.h"

namespace {

// 16 hex digits from the system's random source (rand_s); should it fail, digits that still
// differ from call to call (CREATE_NEW keeps even those from taking over another file).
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

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

bool markForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to target, replacing a file there. The name handed over is the full
// path: a system that takes only its native form of a path refuses it, and the caller falls
// back to a rename by name.
bool renameOpenFile(HANDLE file, const Text& target) {
  const DWORD needed = GetFullPathNameA(target.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  Text name(needed, '\0');
  const DWORD got = GetFullPathNameA(target.c_str(), needed, name.data(), nullptr);
  if (got == 0 || got >= needed) return false;
  name.resize(got);
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = MultiByteToWideChar(codePage, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return false;
  const std::size_t size = sizeof(FILE_RENAME_INFO) + static_cast<std::size_t>(length) * sizeof(WCHAR);
  std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  MultiByteToWideChar(codePage, 0, name.data(), static_cast<int>(name.size()), rename->FileName, length);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

HANDLE handleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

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
    // Not inherited (no security attributes): a command the programs start cannot hold it.
    const HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const int error = errnoOf(GetLastError());
      if (error == EEXIST) continue;
      return error;
    }
    temporary_.swap(candidate);
    target_ = target;
    sync_ = options.syncBeforeRename;
    // A file system without the mark keeps the file under its name until commit or abandon.
    markForDeletion(file, true);
    errno = 0;
    HANDLE second = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &second, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      unnamedFile_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(second), _O_BINARY);
      if (unnamedFile_ == -1) CloseHandle(second);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) CloseHandle(file);
    stream_ = descriptor == -1 ? nullptr : _fdopen(descriptor, "wb");
    if (stream_ == nullptr || unnamedFile_ == -1) {
      const int error = errno != 0 ? errno : EMFILE;
      if (stream_ == nullptr && descriptor != -1) _close(descriptor);
      abandon();
      return error;
    }
    // The attributes a replaced file keeps (hidden, system, archive), put back after the move.
    platformState_ = attributes == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int>(attributes & ~FILE_ATTRIBUTE_NORMAL);
    return 0;
  }
  return EEXIST;
}

int ReplacementFile::syncToDisk(std::FILE* stream) { return _commit(_fileno(stream)) != 0 ? errno : 0; }

int ReplacementFile::putInPlace() {
  const HANDLE file = handleOf(unnamedFile_);
  if (!markForDeletion(file, false)) return errnoOf(GetLastError());
  if (!renameOpenFile(file, target_)) {
    // A file system that cannot rename through the handle: by name, as the move always did.
    _close(unnamedFile_);
    unnamedFile_ = -1;
    if (MoveFileExA(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | (sync_ ? MOVEFILE_WRITE_THROUGH : 0)) == 0) {
      return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    }
  } else {
    if (sync_) FlushFileBuffers(file);
    _close(unnamedFile_);
    unnamedFile_ = -1;
  }
  if (platformState_ > 0) SetFileAttributesA(target_.c_str(), static_cast<DWORD>(platformState_));
  platformState_ = -1;
  temporary_.clear();
  return 0;
}

void ReplacementFile::removeTemporary() {
  // Closing the last handle removes a marked file; the name is removed as well for a file
  // system without the mark, or after commit cleared it.
  if (unnamedFile_ != -1) _close(unnamedFile_);
  unnamedFile_ = -1;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
  platformState_ = -1;
}
