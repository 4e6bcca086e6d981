// The two list tools: listload makes the current drive's saved list the active list (or
// removes the active list when the drive has none); liststore saves the active list as the
// current drive's list.
#pragma once

#include "system_services.h"

namespace listkeeper {

/// The active list file: environment("temp") followed by this name.
inline const Text kActiveListPath = "\\Quor$5.00";

void loadList(SystemServices& services);
void storeList(SystemServices& services);

}  // namespace listkeeper
