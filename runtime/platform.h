// What the run-time services need of the platform, one implementation per platform
// (platform/posix, platform/win32).
#pragma once

#include <cstdio>
#include <optional>

#include "text.h"

namespace platform {

/// The path as the platform's file functions take it: on Windows every / becomes \,
/// on POSIX every \ becomes /.
Text nativePath(const Text& path);

/// The value of an environment variable found without regard to letter case (an exact-case
/// name wins), or nothing when it is not set.
std::optional<Text> lookupEnvironment(const Text& name);

/// Opens a file for binary writing, created or cut to length 0. On POSIX a symbolic link at
/// that name is never followed (the open fails). nullptr on failure.
std::FILE* openForWriting(const Text& nativePath);

/// Runs one command line in the command interpreter and waits for it: cmd.exe through
/// system on Windows, the built-in interpreter on POSIX. Returns its status.
int runCommandLine(const Text& commandLine);

}  // namespace platform
