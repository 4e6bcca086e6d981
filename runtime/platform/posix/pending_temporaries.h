// The temporary files being written at this moment, removed when a signal ends the process.
#pragma once

#include "text.h"

namespace platform {

/// Adds path to the files that a signal ending the process removes (see
/// removePendingTemporaries). Gives the slot to drop it with, -1 when no slot is free.
int addPendingTemporary(const Text& path);

/// Takes the file of a slot from addPendingTemporary off the list (nothing for -1).
void dropPendingTemporary(int& slot);

/// Removes every temporary file that a ReplacementFile is writing at this moment. It is
/// async-signal-safe (unlink only): it is the temporary-file clean-up that ReplacementFile
/// registers with the signal owner (signal_owner.h), run when a signal ends the process.
void removePendingTemporaries() noexcept;

/// For tests: while refused, a ReplacementFile is written under its temporary name from the
/// start, as on a file system without unnamed files.
void refuseUnnamedFiles(bool refused);

}  // namespace platform
