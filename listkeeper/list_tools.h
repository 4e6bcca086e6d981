// The two list tools: listload makes the current drive's saved list the active list (or
// removes the active list when the drive has none); liststore saves the active list as the
// current drive's list.
#pragma once

#include "file_names.h"
#include "system_services.h"

namespace listkeeper {

/// listload: copies the drive list file over the active list when the drive list can be
/// opened, and removes the active list when there is no drive list (one that is there but
/// cannot be opened leaves the active list as it is).
void loadList(SystemServices& services);
/// liststore: copies the active list over the drive list file when the active list can be
/// opened, and does nothing otherwise.
void storeList(SystemServices& services);

}  // namespace listkeeper
