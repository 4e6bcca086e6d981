#include <windows.h>

#include <io.h>

#include <atomic>
#include <string>

#include "code_page_win32.h"
#include "scan_platform.h"

namespace listscan {

namespace {

// The root of the drive or share that path lies on: "C:\" or "\\server\share\".
std::wstring driveRoot(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
  if (path.compare(0, 2, L"\\\\") == 0) {
    const std::size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return std::wstring();
    const std::size_t share = path.find(L'\\', server + 1);
    return (share == std::wstring::npos ? path : path.substr(0, share)) + L"\\";
  }
  return std::wstring();
}

std::atomic<bool> interruptSeen{false};
std::atomic<bool> listRemoved{false};

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are taken here: the walk stops and the
// main thread removes the list being written, then ends the process. After a close, log-off
// or shut-down the system ends the process when this returns, so it waits for that removal
// (the system allows a few seconds).
BOOL WINAPI onConsoleEvent(DWORD event) {
  interruptSeen = true;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (int i = 0; i < 40 && !listRemoved; ++i) Sleep(100);
  return FALSE;
}

}  // namespace

void catchInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool writesToFile(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

bool interrupted() { return interruptSeen; }

void endInterrupted() {
  listRemoved = true;
  ExitProcess(static_cast<UINT>(0xC000013AL));  // STATUS_CONTROL_C_EXIT
}

Text defaultRoot() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD size = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  std::wstring current;
  if (size > MAX_PATH) {
    current.resize(size);
    current.resize(GetCurrentDirectoryW(size, current.data()));
  } else {
    current.assign(buffer, size);
  }
  Text bytes;
  const std::wstring root = driveRoot(current);
  if (root.empty() || !toListBytes(root, bytes)) return Text();
  return bytes;
}

const char* defaultRootDescription() { return "the root of the current drive"; }

RootCheck checkRoot(const Text& given, Text& absolute) {
  // The arguments come in the ANSI code page, the list's bytes in the console's.
  if (given.empty()) return RootCheck::missing;
  const int length = MultiByteToWideChar(CP_ACP, 0, given.data(), static_cast<int>(given.size()), nullptr, 0);
  if (length <= 0) return RootCheck::missing;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, given.data(), static_cast<int>(given.size()), wide.data(), length);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return RootCheck::missing;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return RootCheck::missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return RootCheck::notDirectory;
  while (full.size() > driveRoot(full).size() && !full.empty() && full.back() == L'\\') full.pop_back();
  if (!toListBytes(full, absolute)) return RootCheck::missing;
  return RootCheck::directory;
}

int errorTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool terminalIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

Text directoryProblem(const Text& directory) {
  const DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "it does not exist";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "it is not a directory";
  return Text();
}

namespace {

char foldForMatch(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '/' ? '\\' : c;
}

// Whether text from t matches pattern from p; a "*" tries every rest of the text.
bool matchFrom(const Text& pattern, std::size_t p, const Text& text, std::size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (matchFrom(pattern, p, text, k)) return true;
      }
      return false;
    }
    if (t == text.size()) return false;
    if (c == '[') {
      std::size_t q = p + 1;
      const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
      if (negated) ++q;
      bool found = false;
      const std::size_t first = q;
      while (q < pattern.size() && (pattern[q] != ']' || q == first)) {
        const char low = foldForMatch(pattern[q]);
        char high = low;
        if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
          high = foldForMatch(pattern[q + 2]);
          q += 2;
        }
        const char x = foldForMatch(text[t]);
        if (x >= low && x <= high) found = true;
        ++q;
      }
      if (q < pattern.size()) {  // a set that is closed; an open "[" is itself
        if (found == negated) return false;
        p = q + 1;
        ++t;
        continue;
      }
    }
    if (c != '?' && foldForMatch(c) != foldForMatch(text[t])) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool matchesPattern(const Text& pattern, const Text& text) { return matchFrom(pattern, 0, text, 0); }

bool isPathPattern(const Text& pattern) { return pattern.find_first_of("/\\") != Text::npos; }

Text fileInDirectory(const Text& directory, const Text& name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return directory + name;
  return directory + "\\" + name;
}

Text shownPath(const Text& path) { return path; }

}  // namespace listscan
