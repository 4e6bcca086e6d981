// The programs jdtool runs, on Windows: CreateProcess with a command line quoted as the C
// run-time splits it, and an environment block of the child's own.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"

namespace jdtool {
namespace {

// One argument as the C run-time reads it back: in quotes when it holds a blank or a quote or
// is empty, a quote escaped with a backslash, the backslashes before a quote doubled.
Text quoted(const Text& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == Text::npos) return argument;
  Text result(1, '"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The run held back is written once its follower is known: one backslash before a quote
    // becomes three (2 * 1 + 1), one before a letter stays one.
    result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, '\\');
  result.push_back('"');
  return result;
}

bool sameName(const char* entry, const Text& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (entry[i] == '\0' || TextOps::upperByte(entry[i]) != TextOps::upperByte(name[i])) return false;
  }
  return entry[name.size()] == '=';
}

// The block is NUL-ended strings one after another, closed by an empty one; the loop stops at that
// mark in the inherited block and the last push_back writes it anew.
Text environmentBlock(const ChildOptions& options) {
  std::vector<Text> names = options.unset;
  for (const auto& [name, value] : options.set) names.push_back(name);
  Text block;
  char* strings = GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
    bool dropped = false;
    for (const Text& name : names) dropped = dropped || sameName(entry, name);
    if (!dropped) block.append(entry).push_back('\0');
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : options.set) block.append(name).append("=").append(value).push_back('\0');
  block.push_back('\0');
  return block;
}

}  // namespace

Text findProgram(const Text& name) {
  char self[MAX_PATH];
  const DWORD size = GetModuleFileNameA(nullptr, self, MAX_PATH);
  // A result of MAX_PATH means that the path was cut short; then the bare name is used.
  if (size > 0 && size < MAX_PATH) {
    Text path(self, size);
    path = path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return name;
}

// The -1 makes runScan use the directory's own path instead of a descriptor path.
int inherit(int) { return -1; }

Text descriptorPath(int) { return Text(); }

void lowerPriority() { SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN); }

int runChild(const std::vector<Text>& argv, const ChildOptions& options) {
  Text commandLine;
  for (const Text& argument : argv) {
    if (!commandLine.empty()) commandLine.push_back(' ');
    commandLine.append(quoted(argument));
  }
  Text environment = environmentBlock(options);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  HANDLE null = INVALID_HANDLE_VALUE;
  if (options.quiet || options.errors != nullptr) {
    // The child can use the handle because it is marked inheritable; this one serves input and
    // both outputs, hence read and write access.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = null;
  }
  PROCESS_INFORMATION process = {};
  // With no application name, the program comes from the first word of the command line and is
  // searched for when it has no directory. Handle inheritance has to be on for the standard
  // handles in startup to reach the child.
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                                      nullptr, &startup, &process);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!started) {
    errno = ENOENT;
    return -1;
  }
  // Asked before the child ends, GetExitCodeProcess would give STILL_ACTIVE (259).
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (options.signalled != nullptr) *options.signalled = 0;
  return static_cast<int>(code);
}

}  // namespace jdtool
