// The built-in command interpreter of the POSIX build: it carries out exactly the command
// lines that the programs hand over (if exist, del, cd, copy /y, > FILE, > nul, double
// quotes, %NAME% expansion) on POSIX files, and never starts a shell.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include "text.h"

namespace interpreter {

/// Runs one command line in the current directory with the process environment; returns 0
/// on success and non-zero otherwise. A command it does not know is reported on standard
/// error.
int run(const Text& commandLine);

/// Finds the value of an environment variable for %NAME%; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<Text>(const Text& name)>;

/// Runs one command line as run does, with the variables taken from lookup, the commands'
/// report written to out (unless redirected) and diagnostics to err.
///
/// The line is split into words first (blanks and tabs separate, double quotes group and
/// are removed, an unquoted > is redirection); only then is %NAME% expanded in each word,
/// once, and the expanded text is never read as syntax again. Paths have every \ of the
/// line itself turned into / (a value's bytes stay as they are), and a path's last component
/// is matched without regard to letter case when no file has the exact name. Files written
/// (> FILE and the target of copy) go through ReplacementFile: a temporary file beside them
/// renamed over the name, so they are never half-written and a symbolic link at the name is
/// replaced, not followed; a file of another user, a FIFO or a socket at the name is refused
/// (a character device such as /dev/null is written in place by >, never by copy). copy
/// never reads a file of another user; its copy has the source's permissions and reaches
/// the disk before the rename. Under "if exist", a del
/// whose file is already gone is no error.
int run(const Text& commandLine, const EnvironmentLookup& lookup, std::ostream& out,
        std::ostream& err);

}  // namespace interpreter
