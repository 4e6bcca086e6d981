// Reading one directory of the tree that listscan walks, one implementation per platform
// (directory_source_posix.cpp, directory_source_win32.cpp); the walk and its tests see only
// this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "text.h"

namespace listscan {

/// What became of opening a directory.
enum class OpenStatus {
  ok,
  unreadable,       // it cannot be opened or listed
  otherFileSystem,  // it lies on another file system than its root
  failed,           // the system ran short (of handles, memory) or could not read the disk
};

/// The entries of one directory that are not walked, by reason.
struct LeftOutEntries {
  std::uint64_t hidden = 0;       // hidden directories (and, on Windows, system ones)
  std::uint64_t links = 0;        // symbolic links, junctions and other reparse points
  std::uint64_t unfitNames = 0;   // a name with an LF, or ending in a CR, cannot stand as a line
  std::uint64_t unspellable = 0;  // names the console's code page cannot spell exactly

  void add(const LeftOutEntries& other) {
    hidden += other.hidden;
    links += other.links;
    unfitNames += other.unfitNames;
    unspellable += other.unspellable;
  }
};

/// One directory as read: its status and, when asked for, the names of the subdirectories
/// to walk (in the bytes the list holds them in, in no particular order).
struct Listing {
  OpenStatus status = OpenStatus::unreadable;
  int error = 0;  // for failed: the errno value that says why
  std::vector<Text> names;
  LeftOutEntries leftOut;
};

/// A directory below a root: a number that names it for the whole walk, and its name.
struct Step {
  std::uint64_t id;
  const Text* name;
};

/// Where a directory of the walk lies: its root (an index into the roots opened) and the
/// directories from the root down to it, itself last; no steps for the root itself.
struct Place {
  std::size_t root = 0;
  std::vector<Step> steps;
};

/// What one reading thread keeps from one read to the next.
class Cursor {
 public:
  virtual ~Cursor() = default;
};

/// Reads directories. Safe to call from several threads at once, each with a cursor of its
/// own.
class DirectorySource {
 public:
  virtual ~DirectorySource() = default;

  /// The byte that joins a directory's path and a name in the list.
  virtual char separator() const = 0;

  /// The longest path a line of the list may hold; longer ones are left out.
  virtual std::size_t pathLimit() const = 0;

  /// Opens a root (the next index), before any read. A root is opened through a symbolic
  /// link (a home directory may be one), a directory below it never: each is opened from
  /// its parent's handle, so a directory swapped for a link meanwhile is not followed. The
  /// walk below a root keeps to its device. Returns 0 or the errno value of the failure.
  virtual int openRoot(const Text& path) = 0;

  virtual std::unique_ptr<Cursor> makeCursor() = 0;

  /// Opens the directory at place and, when withNames, lists its subdirectories. Hidden
  /// directories are left out unless all.
  virtual void read(Cursor& cursor, const Place& place, bool all, bool withNames, Listing& listing) = 0;
};

/// The handles a cursor keeps: those of the directories on the way to the one read last,
/// the deepest few of them open, so that the next directory (most often a sibling or a
/// child) is opened from its parent's handle with one call. A directory whose parent's handle
/// was let go is reached again from the deepest handle kept, a name at a time.
class HandleChain final : public Cursor {
 public:
  using Handle = std::intptr_t;
  static constexpr Handle kNone = -1;
  /// Handles kept open; the others on the way are closed.
  static constexpr std::size_t kOpenLevels = 16;

  /// How a source opens a directory below another's handle and closes a handle.
  class Opener {
   public:
    /// Opens name below parent, never through a link, and checks it on the handle: ok with
    /// the handle in opened, or another status (failed with the error).
    virtual OpenStatus open(std::size_t root, Handle parent, const Text& name, Handle& opened, int& error) = 0;
    virtual void close(Handle handle) = 0;

   protected:
    ~Opener() = default;
  };

  HandleChain(Opener& opener, std::vector<Handle> roots) : opener_(opener), roots_(std::move(roots)) {}
  ~HandleChain() override;

  /// The handle of the directory at place (kept by the chain: never closed by the caller),
  /// or kNone with the status and error of the failure.
  Handle reach(const Place& place, OpenStatus& status, int& error);

 private:
  struct Level {
    std::uint64_t id;
    Handle handle;  // kNone once let go
  };
  void truncate(std::size_t levels);

  Opener& opener_;
  const std::vector<Handle> roots_;  // the sources's, never closed here
  std::size_t root_ = 0;
  std::vector<Level> levels_;
};

/// A name that the list's lines can carry: no LF in it and no CR at its end (the reader
/// drops a CR before the line end).
bool fitsInLine(const Text& name);

/// The walk's order of names: the bytes compared with a to z taken as A to Z, ties by the
/// bytes themselves.
bool nameBefore(const Text& a, const Text& b);

/// The directory source of this platform.
std::unique_ptr<DirectorySource> makePlatformSource();

}  // namespace listscan
