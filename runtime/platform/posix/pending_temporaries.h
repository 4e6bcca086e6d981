// The temporary files being written at this moment, removed when a signal ends the process.
#pragma once

namespace platform {

/// Removes every temporary file that a ReplacementFile is writing at this moment. It is
/// async-signal-safe (unlink only): a signal handler that is about to end the process calls
/// it. The handler that ReplacementFile installs for SIGINT, SIGTERM, SIGHUP and SIGQUIT calls
/// it and then the handler that was installed before it, or, when that was the default
/// action, ends the process by the signal with its default action.
void removePendingTemporaries() noexcept;

}  // namespace platform
