// The two list tools: listload makes the current drive's saved list the active list (or
// removes the active list when the drive has none); liststore saves the active list as the
// current drive's list.
#pragma once

#include "system_services.h"
#include "text.h"

namespace listkeeper {

/// The files of a list tool's run, in one directory; main makes them and hands them down.
struct ListFiles {
  /// The directory (TEMP's value, as it is); the drive lists are there too.
  Text directory;
  Text activeList;
  Text probeFile;
};

/// The files of a run in tempDirectory.
ListFiles listFilesIn(const Text& tempDirectory);

/// listload: copies the drive list file over the active list when the drive list can be
/// opened, and removes the active list when there is no drive list (one that is there but
/// cannot be opened leaves the active list as it is).
void loadList(SystemServices& services, const ListFiles& files);
/// liststore: copies the active list over the drive list file when the active list can be
/// opened, and does nothing otherwise.
void storeList(SystemServices& services, const ListFiles& files);

}  // namespace listkeeper
