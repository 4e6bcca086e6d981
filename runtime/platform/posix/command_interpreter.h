// The built-in command interpreter of the POSIX build: it carries out exactly the command
// lines that the programs hand over (if exist, del, cd, copy /y, > FILE, > nul, double
// quotes, %NAME% expansion) on POSIX files, and never starts a shell.
#pragma once

#include "text.h"

namespace interpreter {

/// Runs one command line in the current directory with the process environment; returns 0
/// on success and non-zero otherwise. A command it does not know is reported on standard
/// error.
int run(const Text& commandLine);

}  // namespace interpreter
