// The directory that holds the daily mode's files (the list, the record of visits), opened
// once and checked on its handle; every file of a run is then reached relative to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "text.h"

namespace state {

/// Looks up an environment variable (nothing when it is not set).
using Lookup = std::function<std::optional<Text>(const Text& name)>;

/// Where the files live: TEMP when it is set and not empty (used as it stands: never made,
/// never changed); else ${XDG_STATE_HOME:-$HOME/.local/state}/dirpick (an XDG_STATE_HOME that
/// is not absolute counts as unset), which open makes when it is missing.
struct Location {
  Text path;               // empty when neither TEMP nor HOME gives one
  bool madeWhenMissing = false;
};
Location locate(const Lookup& lookup);

/// True for an absolute path: starting with / on POSIX, with a drive letter, a colon and a
/// separator on Windows.
bool isAbsolute(const Text& path);

/// An exclusive lock on a file of the directory, held until the object goes (or the process
/// ends, however it ends).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return handle_ != -1; }

 private:
  friend class Directory;
  void release();  // the platform's part
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

/// The state directory. On POSIX it is opened once, component by component: a symbolic link
/// on the way is followed only when it belongs to the user or to root, and the directory
/// reached must be the user's own and writable by no one else (checked on its handle). The
/// file operations take a name inside it (a relative path without "..") and work relative to
/// the handle, so renaming or replacing a directory on the way afterwards changes nothing.
/// On Windows (where TEMP is the user's own) the operations go by the path.
/// Each operation returns 0 or the errno value of its failure.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  /// Opens the directory that locate gives. False with a message for the user (naming the
  /// directory and what is wrong with it) when it cannot be had or is refused.
  bool open(const Lookup& lookup, Text& message);
  /// Opens path; when create is set, missing directories on the way are made 0700.
  bool openPath(const Text& path, bool create, Text& message);

  bool isOpen() const { return handle_ != -1; }
  /// The path the directory was opened by.
  const Text& path() const { return path_; }
  /// POSIX: the directory's descriptor, for the *at functions of a caller and for a child
  /// process that reaches the directory through it. -1 when not open; 0 on Windows.
  std::intptr_t handle() const { return handle_; }

  /// Opens a file for binary reading (a FIFO or device is refused: EINVAL; a link is never
  /// followed: ELOOP). nullptr with errno set on failure.
  std::FILE* openForReading(const Text& name) const;
  struct ReplaceOptions {
    /// The data are on the disk before the rename.
    bool sync = false;
    /// The caller holds a lock that keeps every other writer of the file away: the temporary
    /// file then has one fixed name, and one left by a writer that was killed is taken over.
    bool locked = false;
  };
  /// Puts a file holding contents in name's place at once: written under a temporary name,
  /// then renamed over name, so a reader sees the older file or the whole new one, and a run
  /// killed at any moment leaves name as it was. The new file is 0600. Refused (EACCES) when
  /// name is something other than a regular file of the user's (a link, a FIFO, a directory).
  int replaceFile(const Text& name, std::string_view contents, const ReplaceOptions& options) const;
  int replaceFile(const Text& name, std::string_view contents) const { return replaceFile(name, contents, {}); }
  /// Removes a file (never a directory, never what a link leads to).
  int removeFile(const Text& name) const;
  /// Makes a subdirectory, 0700.
  int makeDirectory(const Text& name) const;
  /// Removes an empty subdirectory.
  int removeDirectory(const Text& name) const;
  /// Gives the file existing a second name, newName (never following a link at existing).
  int link(const Text& existing, const Text& newName) const;
  /// Takes an exclusive lock on name (made 0600 when missing), waiting for another holder;
  /// with wait false, EWOULDBLOCK at once when another holds it.
  int lock(const Text& name, FileLock& lock, bool wait = true) const;

 private:
  void close();
  Text path_;
  std::intptr_t handle_ = -1;  // POSIX: the directory's descriptor; Windows: 0 once open
};

}  // namespace state
