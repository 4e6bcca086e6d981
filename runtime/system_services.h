// Files under small file numbers, the process-wide error number, the environment, the
// command line, command execution and process exit.
//
// No operation throws or prints. A file operation reports only through the error number
// (SystemServices::ErrorNumber).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "line_reader.h"
#include "text.h"

/// Carries out the command lines of runCommand. The platform's command interpreter is the
/// one the programs use; a test puts a fake in its place that records the lines.
class CommandRunner {
 public:
  /// Runs one command line and waits for it; gives the interpreter's status.
  virtual int run(const Text& commandLine) = 0;

 protected:
  ~CommandRunner() = default;
};

class SystemServices {
 public:
  static constexpr int kFirstFileNumber = 1;
  static constexpr int kLastFileNumber = 254;

  /// The error numbers of the file operations (lastError).
  enum ErrorNumber : int {
    kSuccess = 0,
    kInvalidRequest = 1,
    kFileNotFound = 2,
    kInputOutputError = 3,
    kNoPrivilege = 8,
  };

  SystemServices();
  ~SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  /// The services of this process; the named operations of the programs use it.
  static SystemServices& process();

  /// Called once by the process start with the arguments as the start-up delivered them.
  void setArguments(std::vector<Text> arguments);

  /// The program's arguments joined by single blanks; empty when there are none.
  Text commandTail() const;

  /// The value of an environment variable, found without regard to letter case; empty when
  /// it is not set. Every spelling of a name gives one value: the variable spelt in lower
  /// case wins where several spellings are set. Looked up afresh on every call.
  Text environment(const Text& name) const;

  /// Paths of the operations below: a path made of TEMP's value and a separator keeps the
  /// value's bytes as they are; in the rest, on POSIX every \ is a separator and becomes /.

  /// Opens path for reading its lines under fileNumber.
  /// Error 1 when the number is outside 1 to 254 or already in use (that file stays open as
  /// it was), when the file's length cannot be measured (a pipe) or memory for its read
  /// buffer cannot be had; error 2 when the file cannot be opened, whatever the reason
  /// (missing, a directory, no permission). After a failure the slot is free. The lines read
  /// are those that begin before the length measured here, so a file that grows while it is
  /// read ends where it ended at the open (see LineReader).
  void openInput(const Text& path, int fileNumber);
  /// The lines go to a new file beside path (see ReplacementFile), which takes path's place at
  /// close only when every write and the flush succeeded (otherwise it is removed, path stays
  /// as it was and the error number is 3). Refused (error 2) where the platform's open for
  /// writing refuses path (a file without write permission, unless the user is root; the
  /// read-only attribute) and, on POSIX, for a symbolic link, a file of another user, a FIFO,
  /// a socket and a device. A new file is made 0600 on POSIX; a replaced file keeps its mode.
  void openOutput(const Text& path, int fileNumber);
  /// True when no further line can be read (always for a number without an open file).
  bool atEnd(int fileNumber);
  /// Reads the next line without its line end into destination.
  void readLine(int fileNumber, Text& destination);
  /// Writes text followed by CR LF.
  void writeLine(int fileNumber, const Text& text);
  void close(int fileNumber);
  void removeFile(const Text& path);

  /// Has a fatal signal that ends the process before path is removed with removeFile remove
  /// it too (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT), so a short-lived file such as the
  /// probe file is not left behind. One path at a time; a new call replaces the last.
  void removeAtFatalSignal(const Text& path);

  /// False only when the platform reports that nothing is at path: a file that cannot be
  /// read, a link and a path that cannot be looked into count as there. The error number is
  /// left as it was.
  bool exists(const Text& path) const;

  /// True when the file open under fileNumber is a regular file with one name that belongs to
  /// the user the program runs as (see platform::isOwnFile).
  bool isOwnFile(int fileNumber);

  /// Reads the rest of an input file and hands exactly the lines that a loop of atEnd and
  /// readLine would give to visitor, in order and in blocks straight from the read buffer
  /// (LineReader::scanLines). Leaves the file and the error number as that loop would. An
  /// output file gives no lines.
  void scanLines(int fileNumber, LineBlockVisitor& visitor);

  /// The error number for a failed removal with the platform's errno value.
  static int removeErrorNumber(int platformError);

  int lastError() const { return errorNumber_; }
  /// Console operations that succeed set the error number to 0.
  void clearError() { errorNumber_ = kSuccess; }

  /// Hands a command line to the command interpreter and waits for it; -1 when nothing ran.
  int runCommand(const Text& commandLine);
  /// The runner that runCommand hands its lines to from now on; nullptr: the platform's
  /// command interpreter. The runner must outlive its use here.
  void setCommandRunner(CommandRunner* runner) { runner_ = runner; }

  /// Closes every open file, flushing it, then ends the process with status.
  [[noreturn]] void exitProgram(int status);

  /// Closes every open file, flushing it (what exitProgram does before it ends the process).
  void closeAll();

 private:
  struct OpenFile;
  OpenFile* slot(int fileNumber);
  Text nativePath(const Text& path) const;
  void open(const Text& path, int fileNumber, bool forInput);

  int errorNumber_ = kSuccess;
  CommandRunner* runner_ = nullptr;
  Text shortLived_;  // the native path that removeAtFatalSignal named
  int shortLivedSlot_ = -1;
  std::vector<Text> arguments_;
  std::vector<std::unique_ptr<OpenFile>> files_;  // index fileNumber - 1
};
