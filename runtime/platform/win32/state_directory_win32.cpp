// The Windows state directory: TEMP is the user's own there, so the files are reached by
// their paths inside it.
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "state_directory.h"

namespace state {
namespace {

// Works on files by joining a relative name to the path that openPath stores, so openPath has to
// succeed before the other Directory calls are used. Names first pass validName, which refuses a
// leading separator, a colon or a ".." component: "a\..\b" fails while "a..b" passes. Windows
// failures become errno values, which most operations return; openForReading leaves its own in
// errno and openPath fills a message.
bool validName(const Text& name) {
  if (name.empty() || name.find('\0') != Text::npos || name.find(':') != Text::npos) return false;
  if (name[0] == '\\' || name[0] == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == Text::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Several Windows codes share one errno value, and a code without a case becomes EIO.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Call this directly after the failed call, since a later system call may overwrite the thread's
// last error.
int lastErrno() { return errnoOf(GetLastError()); }

bool isDirectory(const Text& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// Closing the handle also gives up the lock held through it; the -1 makes a second call do
// nothing.
void FileLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// No system handle is held for the directory: handle_ is only a mark, 0 for open and -1 for
// closed.
void Directory::close() { handle_ = -1; }

bool Directory::openPath(const Text& path, bool create, Text& message) {
  close();
  // Trailing separators go while more than three characters remain, so "C:\state\" becomes
  // "C:\state" but "C:\" stays a root.
  path_ = path;
  while (!path_.empty() && (path_.back() == '\\' || path_.back() == '/') && path_.size() > 3) path_.pop_back();
  if (path_.empty() || path_.find('\0') != Text::npos) {
    message = "the directory " + path + " is no path";
    return false;
  }
  if (create && !isDirectory(path_)) {
    // Each missing directory on the way, from the top.
    for (std::size_t at = path_.find_first_of("\\/", 3); ; at = path_.find_first_of("\\/", at + 1)) {
      // For "C:\a\b" the search from index 3 skips the root and gives "C:\a", then the whole path
      // once no separator is left.
      const Text part = path_.substr(0, at);
      // The result of _mkdir is not read; the isDirectory check after the loop decides, so a
      // directory made meanwhile by another process is accepted.
      if (!isDirectory(part)) _mkdir(part.c_str());
      if (at == Text::npos) break;
    }
  }
  if (!isDirectory(path_)) {
    message = "the directory " + path + " cannot be opened: " + std::strerror(ENOENT);
    return false;
  }
  handle_ = 0;
  return true;
}

std::FILE* Directory::openForReading(const Text& name) const {
  if (!validName(name)) {
    errno = EINVAL;
    return nullptr;
  }
  const Text file = path_ + "\\" + name;
  const DWORD attributes = GetFileAttributesA(file.c_str());
  // A missing file passes on to fopen, which reports it. A directory that is also a reparse point
  // gives EISDIR.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : ELOOP;
    return nullptr;
  }
  return std::fopen(file.c_str(), "rb");
}

int Directory::replaceFile(const Text& name, std::string_view contents, const ReplaceOptions& options) const {
  if (!validName(name)) return EINVAL;
  const Text target = path_ + "\\" + name;
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return EACCES;
  }
  static unsigned counter = 0;
  const std::size_t slash = target.find_last_of("\\/");
  // With process 42 and a first call, "a.dat" is written as ".a.dat.42.1.tmp", or as ".a.dat.tmp"
  // when options.locked is set. It lies in the target's directory, so the move is a plain rename.
  const Text temporary =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + "." +
      (options.locked ? Text() : std::to_string(_getpid()) + "." + std::to_string(++counter) + ".") + "tmp";
  const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastErrno();
  int error = 0;
  while (error == 0 && !contents.empty()) {
    DWORD written = 0;
    // Chunks of at most 1 MiB keep the size within a DWORD: 2.5 MiB goes as 1, 1 and 0.5. A short
    // write continues from the bytes actually written.
    const DWORD chunk = contents.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(contents.size());
    if (!WriteFile(file, contents.data(), chunk, &written, nullptr) || written == 0) error = lastErrno();
    contents.remove_prefix(written);
  }
  if (error == 0 && options.sync && !FlushFileBuffers(file)) error = lastErrno();
  // The handle was opened without sharing, so the move or the deletion below would fail while it
  // is open.
  CloseHandle(file);
  if (error == 0 && !MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) error = lastErrno();
  if (error != 0) DeleteFileA(temporary.c_str());
  return error;
}

int Directory::removeFile(const Text& name) const {
  if (!validName(name)) return EINVAL;
  // Checked first because DeleteFileA reports a directory merely as access denied.
  if (isDirectory(path_ + "\\" + name)) return EISDIR;
  return DeleteFileA((path_ + "\\" + name).c_str()) ? 0 : lastErrno();
}

int Directory::makeDirectory(const Text& name) const {
  if (!validName(name)) return EINVAL;
  return CreateDirectoryA((path_ + "\\" + name).c_str(), nullptr) ? 0 : lastErrno();
}

int Directory::removeDirectory(const Text& name) const {
  if (!validName(name)) return EINVAL;
  return RemoveDirectoryA((path_ + "\\" + name).c_str()) ? 0 : lastErrno();
}

int Directory::link(const Text& existing, const Text& newName) const {
  if (!validName(existing) || !validName(newName)) return EINVAL;
  // CreateHardLinkA takes the new name first, the reverse of this method's parameters.
  return CreateHardLinkA((path_ + "\\" + newName).c_str(), (path_ + "\\" + existing).c_str(), nullptr) ? 0
                                                                                                     : lastErrno();
}

int Directory::lock(const Text& name, FileLock& lock, bool wait) const {
  // A lock held before is given up even if this call then fails.
  lock.release();
  if (!validName(name)) return EINVAL;
  // Full sharing lets competing processes open the file too, so they meet at LockFileEx and not
  // here.
  const HANDLE file = CreateFileA((path_ + "\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastErrno();
  OVERLAPPED whole = {};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    // A lock held elsewhere gives EWOULDBLOCK, not the EACCES of errnoOf, so callers can tell it
    // from a denied access.
    const int error = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : lastErrno();
    CloseHandle(file);
    return error;
  }
  lock.handle_ = reinterpret_cast<std::intptr_t>(file);
  return 0;
}

}  // namespace state
