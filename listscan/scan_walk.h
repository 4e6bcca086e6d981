// The walk that makes the list: every directory below each root, the subdirectories of a
// directory sorted by name and listed together, then the same for each of them in turn.
// Directories are read by several threads ahead of the one that writes the lines, in the
// order the lines need them, so the bytes never depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "directory_source.h"
#include "text.h"

namespace listscan {

/// Receives the lines of the walk, on the thread that called walk.
class LineSink {
 public:
  /// One directory of the list. False stops the walk (a write failed).
  virtual bool line(const Text& path) = 0;
  /// Called now and then while no line comes (directories are being read). False stops the
  /// walk (the user interrupted it).
  virtual bool waiting() { return true; }

 protected:
  ~LineSink() = default;
};

struct WalkSettings {
  bool all = false;     // hidden directories too
  int threads = 1;      // threads reading directories, the calling one included
  /// Bytes of directories read ahead of the writing thread (names, paths and bookkeeping)
  /// beyond which the readers wait for it.
  std::size_t readAheadLimit = 4u << 20;
  /// Shell patterns of directories not walked: matched against a directory's name, or its
  /// path when the pattern holds a separator (matchesPattern, isPathPattern).
  std::vector<Text> exclusions;
};

struct WalkCounts {
  std::uint64_t directories = 0;  // lines given to the sink
  std::uint64_t unreadable = 0;
  std::uint64_t otherFileSystems = 0;
  std::uint64_t tooLong = 0;   // paths longer than the source's limit
  std::uint64_t excluded = 0;  // matched by an exclusion
  LeftOutEntries leftOut;
};

/// Why a walk ended before its end, besides the sink.
enum class WalkFailure {
  none,
  rootUnreadable,  // a root could not be opened (error) or listed
  rootEmpty,       // a root gave no line
  resource,        // the system ran short or the disk failed (error) at path
};

struct WalkResult {
  WalkCounts counts;
  bool stopped = false;  // the sink refused a line or asked to stop, or the walk failed
  WalkFailure failure = WalkFailure::none;
  int error = 0;
  Text path;  // the root or the directory of the failure
};

/// Walks the roots in their order and hands each directory below them to sink. Throws
/// std::bad_alloc when memory ran out.
WalkResult walk(DirectorySource& source, const std::vector<Text>& roots, const WalkSettings& settings,
                LineSink& sink);

/// The number of threads the walk uses by default on this machine.
int defaultThreadCount();

}  // namespace listscan
