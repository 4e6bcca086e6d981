// Reading one directory of the tree that listscan walks, one implementation per platform
// (directory_source_posix.cpp, directory_source_win32.cpp); the walk and its tests see only
// this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "text.h"

namespace listscan {

/// What became of opening a directory.
enum class OpenStatus {
  ok,
  unreadable,       // it cannot be opened or listed
  otherFileSystem,  // it lies on another file system than its root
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
  std::vector<Text> names;
  LeftOutEntries leftOut;
};

/// Reads directories. Safe to call from several threads at once.
class DirectorySource {
 public:
  virtual ~DirectorySource() = default;

  /// The byte that joins a directory's path and a name in the list.
  virtual char separator() const = 0;

  /// Opens path and, when withNames, lists its subdirectories. rootDevice is what
  /// rootDevice() gave for the root of the walk that path lies under; a directory on
  /// another device is otherFileSystem. Hidden directories are left out unless all.
  virtual void read(const Text& path, std::uint64_t rootDevice, bool all, bool withNames, Listing& listing) = 0;

  /// The device of a root, to which the walk below it keeps; 0 where the platform has none
  /// to keep to (on Windows other volumes are reached only through reparse points). Called
  /// for each root before any read: a root itself is opened through a symbolic link (a home
  /// directory may be one), a directory below it never.
  virtual std::uint64_t rootDevice(const Text& path) = 0;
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
