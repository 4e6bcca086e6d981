/*
 * Answers the program's platform questions with POSIX calls and keeps no state between them.
 * checkRoot tests a root with stat before it makes the path absolute through currentDirectory and
 * normalise. The interrupt functions do nothing here: interrupted stays false, so they never stop
 * a walk.
 */
#include <fnmatch.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "scan_platform.h"

namespace listscan {

namespace {

// An absolute path without "." and empty components, ".." taken back lexically (as cd does),
// and no slash at the end unless it is "/".
Text normalise(const Text& path) {
  // "/a//b/../c/" gives "/a/c": b is pushed, then popped by "..". A ".." with nothing left to pop
  // is dropped, so "/../x" gives "/x".
  std::vector<Text> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == Text::npos) end = path.size();
    const Text part = path.substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  Text result;
  for (const Text& part : parts) result += "/" + part;
  return result.empty() ? Text("/") : result;
}

Text currentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return Text(buffer.data());
    // Only ERANGE means that the buffer was too small, so it doubles from 4096 to 8192 and on;
    // other errors give an empty path.
    if (errno != ERANGE) return Text();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Text defaultRoot() {
  // An empty HOME counts as unset, and the user's password entry is asked instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return Text(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return Text(entry->pw_dir);
  }
  return Text();
}

const char* defaultRootDescription() { return "the home directory"; }

RootCheck checkRoot(const Text& given, Text& absolute) {
  struct stat info;
  // A NUL byte would end the path early in c_str(), and stat would check another name than the one
  // given.
  if (given.empty() || given.find('\0') != Text::npos || ::stat(given.c_str(), &info) != 0) return RootCheck::missing;
  if (!S_ISDIR(info.st_mode)) return RootCheck::notDirectory;
  absolute = normalise(given[0] == '/' ? given : currentDirectory() + "/" + given);
  return RootCheck::directory;
}

int errorTerminalWidth() {
  if (!isatty(STDERR_FILENO)) return 0;
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool terminalIsUtf8() { return true; }

Text directoryProblem(const Text& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return "it does not exist";
  if (!S_ISDIR(info.st_mode)) return "it is not a directory";
  return Text();
}

bool writesToFile(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

void catchInterrupts() {}

bool interrupted() { return false; }

void endInterrupted() { std::_Exit(130); }

bool matchesPattern(const Text& pattern, const Text& text) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; }

bool isPathPattern(const Text& pattern) { return pattern.find('/') != Text::npos; }

Text fileInDirectory(const Text& directory, const Text& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

Text shownPath(const Text& path) {
  // With descriptor 5 open on "/tmp/t", "/dev/fd/5/x" splits into the link "/dev/fd/5" and the
  // rest "/x", and gives "/tmp/t/x".
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const std::size_t length = std::char_traits<char>::length(prefix);
    if (path.compare(0, length, prefix) != 0) continue;
    const std::size_t end = path.find('/', length);
    const Text link = path.substr(0, end);
    char target[4096];
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a full buffer may hold only part of it. A
    // target without a leading "/", such as "pipe:[7]", is no path. Either way path is returned as
    // it came.
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target || target[0] != '/') return path;
    return Text(target, static_cast<std::size_t>(size)) + (end == Text::npos ? Text() : path.substr(end));
  }
  return path;
}

}  // namespace listscan
