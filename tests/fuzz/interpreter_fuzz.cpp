// The built-in command interpreter on arbitrary command lines: it never touches a path
// outside the test's own directory and never starts a process.
//
// The line is made from the input with every '/', '\' and '.' removed, so that the only
// paths it can name are plain names in the current directory (the test's directory) and,
// through byte 0x01, "%TEMP%\" + name, TEMP being the test's directory with a / at its end
// (so a name glued to it, as in %TEMP%name, is still inside); byte 0x02 stands for " /y ",
// except right after a > where it would name the file /y. The file functions the
// interpreter uses are wrapped here: while it runs, each path they get must lie inside the
// test's directory, with no ".." component, and every way of starting a process aborts.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/posix/command_interpreter.h"

namespace {

std::string scratch;
bool checking = false;

// True when path has ".." as one of its components (a name that only begins with ".." is
// an ordinary name, like the temporary file of ".x").
bool climbs(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// A path the interpreter may look at (reads) or change (writes). A word " /y " that is no
// switch (del /y) names the file /y itself, so /y and its directory may be looked at.
void checkPath(const char* path, bool writes) {
  if (!checking) return;
  std::string full = path[0] == '/' ? std::string(path) : scratch + "/" + path;
  bool inside = full == scratch || full.compare(0, scratch.size() + 1, scratch + "/") == 0;
  if (!writes && (full == "/y" || full == "/")) return;
  if (!inside || climbs(full)) {
    std::fprintf(stderr, "path outside the test's directory: %s\n", path);
    std::abort();
  }
}

[[noreturn]] void processStarted(const char* how) {
  std::fprintf(stderr, "the interpreter started a process (%s)\n", how);
  std::abort();
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void emptyScratch() {
  DIR* dir = opendir(scratch.c_str());
  if (dir == nullptr) std::abort();
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = scratch + "/" + name;
    if (unlink(full.c_str()) != 0) rmdir(full.c_str());
  }
  closedir(dir);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  checkPath(path, (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int unlink(const char* path) {
  checkPath(path, true);
  return real<int (*)(const char*)>("unlink")(path);
}
int rename(const char* from, const char* to) {
  checkPath(from, true);
  checkPath(to, true);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}
int lstat(const char* path, struct stat* buf) {
  checkPath(path, false);
  return real<int (*)(const char*, struct stat*)>("lstat")(path, buf);
}
DIR* opendir(const char* path) {
  checkPath(path, false);
  return real<DIR* (*)(const char*)>("opendir")(path);
}
int system(const char*) { processStarted("system"); }
pid_t fork() {
  if (checking) processStarted("fork");
  return real<pid_t (*)()>("fork")();
}
int execve(const char*, char* const[], char* const[]) { processStarted("execve"); }
int execvp(const char*, char* const[]) { processStarted("execvp"); }
int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                char* const[], char* const[]) {
  processStarted("posix_spawn");
}
FILE* popen(const char*, const char*) { processStarted("popen"); }

int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/interpreter-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  scratch = dir;
  if (chdir(dir) != 0) std::abort();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '/' || c == '\\' || c == '.') continue;
    if (c == '\x01') {
      line += "%TEMP%\\";
    } else if (c == '\x02') {
      const std::size_t last = line.find_last_not_of(" \t\r\n");
      if (last == std::string::npos || line[last] != '>') line += " /y ";
    } else {
      line += c;
    }
  }
  auto lookup = [](const Text& name) -> std::optional<Text> {
    if (name == "TEMP" || name == "temp" || name == "Temp") return scratch + "/";
    if (name == "ODD") return Text("a&b;$(touch x)`id`\"q'");
    if (name == "BLANK") return Text("two words");
    return std::nullopt;
  };
  std::ostringstream out, err;
  checking = true;
  interpreter::run(line, lookup, out, err);
  checking = false;
  emptyScratch();
  return 0;
}

}  // extern "C"
