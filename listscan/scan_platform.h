// What listscan needs of the platform besides reading directories: its roots, the terminal
// of standard error, and why a TEMP directory takes no file. One implementation per platform
// (scan_platform_posix.cpp, scan_platform_win32.cpp).
#pragma once

#include <cstdio>

#include "text.h"

namespace listscan {

/// The root walked when none is given: the home directory on POSIX, the root of the current
/// drive on Windows. Empty when there is none.
Text defaultRoot();

/// How the help names the default root.
const char* defaultRootDescription();

enum class RootCheck { directory, missing, notDirectory };

/// Checks a root as given on the command line; for a directory, absolute receives its
/// absolute path in the form the list's lines begin with.
RootCheck checkRoot(const Text& given, Text& absolute);

/// The width of the terminal that standard error writes to, 0 when it is no terminal.
int errorTerminalWidth();

/// True when the terminal shows the list's bytes as UTF-8 (so a character may take several).
bool terminalIsUtf8();

/// Why no file can be made in directory when it does not exist or is not a directory; empty
/// when it is one.
Text directoryProblem(const Text& directory);

/// Whether stream writes to a file on a disk (not a FIFO, device or socket, which are written
/// in place).
bool writesToFile(std::FILE* stream);

/// On Windows: from now on Ctrl+C, Ctrl+Break and the console's close, log-off and shut-down
/// events end the walk instead of the process, so that the list being written can be removed
/// first. On POSIX nothing: the run-time library removes it when a signal ends the process.
void catchInterrupts();

/// True once such an event came.
bool interrupted();

/// Ends the process the way the event would have (Windows: status STATUS_CONTROL_C_EXIT).
[[noreturn]] void endInterrupted();

/// Whether text matches the shell pattern (*, ?, [...]; POSIX: fnmatch without flags, so "*"
/// matches "/" too and "\\" quotes; Windows: letters compared without regard to case, "/" and
/// "\\" the same separator, no quoting).
bool matchesPattern(const Text& pattern, const Text& text);

/// Whether a pattern is matched against a directory's path rather than its name: it holds a
/// separator.
bool isPathPattern(const Text& pattern);

/// The path of a file in directory as the platform writes it.
Text fileInDirectory(const Text& directory, const Text& name);

/// path as a message shows it: a directory reached through an open descriptor
/// (/proc/self/fd/N or /dev/fd/N, as a caller that pinned the directory hands it over) by the
/// directory's own path where the system tells it; any other path as it is.
Text shownPath(const Text& path);

}  // namespace listscan
