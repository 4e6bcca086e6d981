// The current drive, learnt through the command interpreter: it writes its current
// directory into a probe file in the TEMP directory, whose first character is the drive
// letter.
#pragma once

#include "system_services.h"
#include "text.h"

namespace listkeeper {

/// The name of the drive list file for a probe line (file_names::driveList): the drive letter
/// is the line's first character when that is an ASCII letter, else there is none.
Text driveListName(const Text& probeLine);

/// Runs the probe, whose file is probeFile, and gives the drive list file name of the
/// current drive, without directory. The probe line is read only when the probe command
/// succeeded and the probe file is the user's own (see SystemServices::isOwnFile); otherwise
/// there is no drive letter. Uses file number 1 and leaves it closed; the probe file is always removed, also
/// when a fatal signal ends the tool first.
Text currentDriveListName(SystemServices& services, const Text& probeFile);

}  // namespace listkeeper
