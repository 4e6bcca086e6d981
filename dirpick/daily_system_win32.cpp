#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "daily_system.h"

namespace picker::daily_system {

// There is no descriptor 3 to hand a path on: jd.cmd reads standard output.
bool descriptorThreeOpen() { return false; }

int handOver(std::string_view bytes, bool) {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);  // the LF as it is, no CR before it
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0 || written != bytes.size()) return errno != 0 ? errno : EIO;
  return 0;
}

Presence lookAt(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Presence::gone;  // would name a shorter path
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Presence::present : Presence::gone;
  }
  const DWORD error = GetLastError();
  // A name no directory can have (a quote or a bar in it, or too long) is gone too.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                 error == ERROR_FILENAME_EXCED_RANGE
             ? Presence::gone
             : Presence::present;
}

terminal_text::Encoding namesEncoding() {
  return GetConsoleOutputCP() == CP_UTF8 ? terminal_text::Encoding::utf8 : terminal_text::Encoding::codePage;
}

bool modifiedAt(std::FILE* file, std::int64_t& seconds) {
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0) return false;
  seconds = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

bool startRefresh() {
  char self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string program;
  if (n > 0 && n < MAX_PATH) {
    program.assign(self, n);
    const std::size_t separator = program.find_last_of("\\/");
    program = separator == std::string::npos ? std::string() : program.substr(0, separator + 1) + "jdtool.exe";
    if (!program.empty() && GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) program.clear();
  }
  // Without an application name, CreateProcess looks for the command line's first word
  // along PATH.
  std::string commandLine = (program.empty() ? std::string("jdtool.exe") : "\"" + program + "\"") + " --refresh";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::FILE* openTerminal(bool forWriting) {
  return forWriting ? std::fopen("CONOUT$", "w") : std::fopen("CONIN$", "r");
}

}  // namespace picker::daily_system
