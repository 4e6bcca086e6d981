// The picker's run from start to end, and the jump script it leaves for its caller.
#pragma once

#include "console_terminal.h"
#include "match_collection.h"
#include "pick_request.h"
#include "system_services.h"

namespace picker {

/// The second line of the jump script for path: cd "path", every % written as %% (the
/// batch-file form of a literal %) and every " as "" (so the path stays quoted to its end),
/// every other byte as it stands.
Text jumpScriptCdLine(const Text& path);

/// The program's status when the jump script could not be written or an older one could not
/// be deleted (every other end is status 0).
constexpr int kScriptFailedStatus = 1;

/// Writes the two lines of the jump script for path to scriptPath, replacing an older one.
/// False when the script could not be written whole; an older script then stays as it was
/// (nothing is printed).
bool writeJumpScript(SystemServices& services, const Text& scriptPath, const Text& path);

/// Has an older jump script deleted by the command interpreter. False when one is there
/// and could not be deleted.
bool deleteJumpScript(SystemServices& services);

/// The run up to its end: hides the cursor, collects the request's matches into table and
/// then writes the jump script (one match), has it deleted (none) or runs the menu and writes
/// the script for the entry chosen (several). Leaves the cursor hidden. False when the jump
/// script could not be written or deleted.
bool pickDirectory(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request,
                   MatchTable& table);

/// Shows the cursor and ends the program with status.
[[noreturn]] void finishProgram(console::ConsoleTerminal& terminal, SystemServices& services, int status = 0);

/// Hides the cursor, collects the matches, writes or deletes the jump script or runs the
/// menu, shows the cursor and ends the program: status 0, or kScriptFailedStatus when the
/// jump script could not be written or deleted.
[[noreturn]] void runPicker(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request);

}  // namespace picker
