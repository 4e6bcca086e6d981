// Writing a file beside its target and renaming it over the target: the one way the programs
// and the built-in interpreter write a file, so a write cut short never leaves half a file.
#pragma once

#include <cstdio>

#include "text.h"

/// A file written in its target's directory that takes the target's place only at commit.
/// On Linux the file has no name while it is written (O_TMPFILE): it gets a temporary name
/// only at commit, just before that name is renamed over the target, so a process that dies
/// at any earlier moment, by SIGKILL too, leaves nothing behind. Where the file system or the
/// system has no unnamed files, the file is written under its temporary name from the start.
/// On Windows the file is written under its temporary name marked for deletion, which the
/// system carries out when its last handle closes, however the process ends; commit clears
/// the mark and renames the file through its handle.
/// The temporary name is created exclusively (never an existing file, link or directory) and
/// is unpredictable (a random suffix, a new one on every clash). It is removed on every
/// failure, when the object goes without a commit, and on POSIX also when SIGINT, SIGTERM,
/// SIGHUP or SIGQUIT end the process while it is named.
///
/// On POSIX only a regular file of the user's own is replaced: another user's file, a FIFO, a
/// socket or a device at the target is refused (EACCES), so nothing is sent to something
/// planted at the name and no mode is taken from a file of someone else's. A character
/// device (such as /dev/null) may be written in place instead (Options::deviceInPlace).
class ReplacementFile {
 public:
  /// Permission bits a file gets when no file is at the target yet (POSIX).
  static constexpr unsigned kNewFileMode = 0600;

  struct Options {
    /// Permission bits of the written file; negative: the existing target's, or kNewFileMode
    /// when there is none (POSIX; ignored on Windows).
    int mode = -1;
    /// The data go to the disk before the rename, so a crash just after it never leaves an
    /// empty or partial file in the target's place.
    bool syncBeforeRename = false;
    /// A symbolic link at the target is refused (ELOOP) instead of being replaced.
    bool refuseLink = false;
    /// A character device at the target is written in place instead of being refused
    /// (POSIX; renaming over it would put a regular file in its place).
    bool deviceInPlace = false;
  };

  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// Starts writing for nativeTarget. Refused as the platform's open for writing would refuse
  /// the target: a directory (EISDIR), a file the user may not write (EACCES: a mode without
  /// write permission on POSIX unless the user is root, the read-only attribute on Windows).
  /// Returns 0, or the errno value of the failure with nothing created.
  int open(const Text& nativeTarget, const Options& options);

  /// The buffered stream to write to (fully buffered by the C library's default; a caller
  /// may setvbuf it before its first write). nullptr when not open.
  std::FILE* stream() const { return stream_; }

  /// Flushes and closes the stream and renames the file over the target. Returns 0, or the
  /// errno value of the failure, the temporary file then removed and the target as it was.
  int commit();

  /// Closes the stream and removes the temporary file; the target stays as it was.
  void abandon();

 private:
  /// How many temporary names are tried before open gives up (EEXIST).
  static constexpr int kNameAttempts = 100;
  /// The beginning of a temporary name beside target: its directory, a dot and the target's
  /// name (cut short, so any file system takes the whole); empty when target names no file.
  static Text temporaryPrefix(const Text& target, const char* separators);

  // The platform's parts of commit and abandon.
  static int syncToDisk(std::FILE* stream);
  int putInPlace();
  void removeTemporary();

  std::FILE* stream_ = nullptr;
  Text target_;
  Text temporary_;  // empty when the target is written in place or the file has no name yet
  // Linux: a second descriptor of the file written without a name, kept open until commit
  // names it; Windows: a second handle of the marked file (a C run-time descriptor), kept
  // open after the stream closes until commit renames it; -1 otherwise.
  int unnamedFile_ = -1;
  bool sync_ = false;
  // POSIX: the slot of the temporary file in the registry that a fatal signal empties;
  // Windows: the target's attributes, put back on the new file.
  int platformState_ = -1;
};
