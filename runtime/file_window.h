// A read-only view of part of an open file's bytes, without copying them, where the platform
// gives one: a mapping on POSIX. On Windows there is none (a mapped list could not be replaced
// while it is open), so every map() there fails and the caller reads instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

/// One window at a time in a process: the guard below knows of the last one mapped only.
class FileWindow {
 public:
  /// Every window begins at a multiple of this many bytes of its file.
  static constexpr std::int64_t kAlignment = 64 * 1024;

  FileWindow() = default;
  ~FileWindow() { unmap(); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  /// Shows bytes [offset, offset + size) of stream's file in place of any earlier ones;
  /// offset is a multiple of kAlignment and size is not 0. False (and nothing shown) when the
  /// file is not a regular one or the platform cannot map it.
  bool map(std::FILE* stream, std::int64_t offset, std::size_t size);
  void unmap();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  /// True once a byte of the window was read that the file no longer had (it was cut short
  /// while mapped). Such bytes read as LF, so a reader sees the line they cut end there and
  /// only empty lines after it; the file is to be taken as ending at the cut.
  bool cut() const;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Has a read of a mapped window past the end of a file cut short give LF bytes instead of
/// ending the process (POSIX: a handler of SIGBUS for the window's pages; other faults keep
/// their former handling). Installed once; true when it is in place.
bool guardMappedReads();

}  // namespace platform
