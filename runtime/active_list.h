// The active list file: one directory path per line, made outside the programs; the picker
// reads it, the list tools have it copied or removed.
#pragma once

#include "text.h"

/// What follows environment("temp") in the active list file's path.
inline const Text kActiveListName = "\\Quor$5.00";
