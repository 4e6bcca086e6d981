// What the run-time services need of the platform, one implementation per platform
// (platform/posix, platform/win32).
#pragma once

#include <cstddef>
#include <cstdint>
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

/// Opens a file for binary reading ("rb"); readText gives its text. On POSIX a directory is
/// refused and the open never waits (a FIFO). nullptr on failure.
std::FILE* openForReading(const Text& nativePath);

/// The length in bytes of an open file: moves to its end and takes the position (64-bit).
/// False when it cannot be measured (a pipe).
bool measureSize(std::FILE* stream, std::int64_t& size);

/// Moves an input stream to a byte of the file and clears its end and error indicators.
/// False when it cannot be moved.
bool seekInput(std::FILE* stream, std::int64_t offset);

/// Reads up to capacity bytes of an input stream opened in binary mode into buffer, as the
/// platform's text mode delivers the data: on Windows a Ctrl-Z ends it (the bytes before it
/// are delivered, dataEnded is set, and nothing after it is ever delivered); on POSIX the bytes
/// come as they are. Line ends are left as they are, so that of CR CR LF only the CR directly
/// before the LF leaves the line (the line reader drops it). Returns the bytes delivered.
std::size_t readText(std::FILE* stream, char* buffer, std::size_t capacity, bool& dataEnded);

/// Deletes a file (never a directory); 0 on success, otherwise the errno value.
int removeFile(const Text& nativePath);

/// True for the bytes after which a list line's last component begins: a backslash, and on
/// POSIX a slash too.
bool isComponentSeparator(unsigned char c);

/// Opens a new file for binary writing beside target: in its directory, under a name of its
/// own, created exclusively (never an existing file or a link; mode 0666 less the umask on
/// POSIX). Its name goes to temporaryPath; replaceFile later puts it in target's place.
/// Refused (nullptr) when target is a directory and, on POSIX, when it is a symbolic link.
/// On POSIX a device or FIFO at target is opened itself (never waiting for a FIFO's reader),
/// with temporaryPath left empty: renaming over it would put a regular file in its place. The
/// first call on POSIX ignores SIGXFSZ for the process, so a write beyond a file size limit
/// fails (EFBIG) instead of ending it. nullptr on failure, with nothing created.
std::FILE* openReplacement(const Text& nativeTarget, Text& temporaryPath);

/// Renames a closed temporary file over target, replacing the file there (on Windows
/// MoveFileEx with MOVEFILE_REPLACE_EXISTING); 0 on success, otherwise an errno value (the
/// temporary file then stays).
int replaceFile(const Text& temporaryPath, const Text& nativeTarget);

/// Runs one command line in the command interpreter and waits for it: cmd.exe through
/// system on Windows, the built-in interpreter on POSIX. Returns its status.
int runCommandLine(const Text& commandLine);

}  // namespace platform
