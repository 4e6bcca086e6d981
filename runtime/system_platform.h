// What the run-time services need of the operating system (files, environment, commands),
// one implementation per platform: system_posix.cpp and system_win32.cpp in platform/. The
// console side has its own interface, console_api.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "text.h"

namespace platform {

/// The path as the platform's file functions take it: on Windows every / becomes \; on
/// POSIX every \ after the first verbatimPrefix bytes becomes / (those bytes, a value taken
/// from the environment, stay as they are).
Text nativePath(const Text& path, std::size_t verbatimPrefix);

/// The value of an environment variable found without regard to letter case, or nothing when
/// it is not set. Every spelling of a name gives the same value: that of the variable spelt in
/// lower case when it is set, else that of the first variable in the environment whose name
/// matches without regard to case (on Windows the environment itself is case-blind).
std::optional<Text> lookupEnvironment(const Text& name);

/// False only when the platform reports that nothing is at the path (no such file or
/// directory); a file it cannot read, a link and a path it cannot look into all count as there.
bool fileExists(const Text& nativePath);

/// True when the open file is a regular file of one name that belongs to the user the
/// program runs as: its owner is the effective user on POSIX; on Windows the user or the
/// token's default owner (or the volume records no owners).
bool isOwnFile(std::FILE* stream);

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

/// Has a fatal signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT on POSIX; on Windows a console
/// event that ends the process: Ctrl+C, Ctrl+Break, a closed console, log-off, shut-down)
/// remove the file at the path, until keepAtFatalSignal; gives the slot for that, -1 when
/// no slot is free.
int removeAtFatalSignal(const Text& nativePath);
void keepAtFatalSignal(int& slot);

#ifdef _WIN32
/// Removes the files that removeAtFatalSignal named, as the console event handler does.
void removePendingFiles();
#endif

/// Deletes a file (never a directory); 0 on success, otherwise the errno value.
int removeFile(const Text& nativePath);

/// True for the bytes after which a list line's last component begins: a backslash, and on
/// POSIX a slash too.
bool isComponentSeparator(unsigned char c);

/// Runs one command line in the command interpreter and waits for it: cmd.exe through
/// system on Windows, the built-in interpreter on POSIX. Returns its status.
int runCommandLine(const Text& commandLine);

}  // namespace platform
