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

/// Writes the two lines of the jump script for path to scriptPath, replacing an older one.
/// When the file cannot be created, an older script stays as it was and nothing is reported.
void writeJumpScript(SystemServices& services, const Text& scriptPath, const Text& path);

/// Has an older jump script deleted by the command interpreter.
void deleteJumpScript(SystemServices& services);

/// The run up to its end: hides the cursor, collects the request's matches into table and
/// then writes the jump script (one match), has it deleted (none) or runs the menu and writes
/// the script for the entry chosen (several). Leaves the cursor hidden.
void pickDirectory(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request,
                   MatchTable& table);

/// Shows the cursor and ends the program with status 0.
[[noreturn]] void finishProgram(console::ConsoleTerminal& terminal, SystemServices& services);

/// Hides the cursor, collects the matches, writes or deletes the jump script or runs the
/// menu, shows the cursor and ends the program with status 0.
[[noreturn]] void runPicker(console::ConsoleTerminal& terminal, SystemServices& services, const PickRequest& request);

}  // namespace picker
