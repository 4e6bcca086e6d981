// The one owner of the process's POSIX signal handlers. Every handler is installed here,
// once, with one policy; the other rooms register what a signal must undo and read what the
// handlers left for the main thread.
//
// Policy:
// - SIGINT and SIGQUIT end the process: the clean-ups run, then the signal's default action.
// - SIGTERM and SIGHUP do the same, except while the main thread has said it will end the
//   process itself (deferCloseSignals): then they only leave a flag and wake it.
// - SIGTSTP puts the terminal back (the terminal clean-up only) and stops the process; once
//   continued it leaves the flag `continued`. SIGCONT and SIGWINCH leave flags.
// - A signal that is ignored when its handler would be installed stays ignored (as under
//   nohup). A handler that someone else installed before runs after the clean-ups, in
//   place of the default action.
//
// - SIGBUS raised by the kernel goes to the repair that repairBusErrors registered (a mapped
//   file cut short while it is read); any other goes to the action in place before.
//
// The clean-ups run in the order of CleanUp, each at most once per ending signal; each must
// be async-signal-safe (write, tcsetattr, unlink and the like).
#pragma once

#include <signal.h>

#include <cstddef>

namespace platform::signals {

/// The clean-ups of a signal that ends the process, in the order they run.
enum class CleanUp {
  menuRows,        ///< the menu erases the rows it drew
  terminal,        ///< the terminal's modes, colours, autowrap and cursor put back
  temporaryFiles,  ///< the temporary files being written are removed
};

/// A clean-up: fn(context), async-signal-safe.
using CleanUpFunction = void (*)(void* context);

/// Makes fn(context) the clean-up of stage (nullptr: none) and installs the handlers of the
/// signals that end the process. A later call for the same stage replaces the earlier one.
void setCleanUp(CleanUp stage, CleanUpFunction fn, void* context = nullptr);
/// Clears stage's clean-up when it is still fn(context).
void clearCleanUp(CleanUp stage, CleanUpFunction fn, void* context);

/// Installs the handlers of the terminal's signals too (SIGTSTP, SIGCONT, SIGWINCH and
/// SIGTTIN, whose handler makes a background read fail instead of stopping the process).
void watchTerminalSignals();

/// While on, SIGTERM and SIGHUP only leave a flag for the main thread and wake it.
void deferCloseSignals(bool on);

/// What the handlers left for the main thread since the last take().
struct Pending {
  bool hangup = false;     ///< SIGHUP while deferred: the console was closed
  bool terminate = false;  ///< SIGTERM while deferred: shut-down
  bool continued = false;  ///< continued after a stop (SIGCONT)
  bool resized = false;    ///< SIGWINCH
};
/// Takes what the handlers left (and empties the wake-up pipe). hangup and terminate stay.
Pending take();
/// A descriptor that becomes readable when a handler left something; -1 when none.
int wakeFd();

/// Runs the clean-ups, then ends the process by sig with its default action.
[[noreturn]] void endProcessBy(int sig);

/// A file size limit makes a write fail (EFBIG) instead of ending the process.
void ignoreFileSizeLimit();

/// Mends the cause of a bus error raised by the kernel (a page of a mapped file gone) and
/// gives true, so that the faulting read runs again; async-signal-safe.
using BusErrorRepair = bool (*)(const siginfo_t& info);
/// Installs the SIGBUS handler (once): repair gets every bus error first; one it does not mend
/// gets the action that was in place before. False when the handler could not be installed.
bool repairBusErrors(BusErrorRepair repair);

/// The signals that end the process with clean-ups held back for the object's lifetime, so
/// that none comes between making something and registering its clean-up.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace platform::signals
