// Where the state directory is: the part alike on every platform.
#include "state_directory.h"

namespace state {

// Picks the state directory from looked-up variables and hands it to openPath. A non-empty "temp"
// wins and must already exist; otherwise the path is built from XDG_STATE_HOME or the home
// directory and may be created. An empty location means that no base was found, and open then
// fails with a message.
bool isAbsolute(const Text& path) {
#ifdef _WIN32
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

namespace {

Text value(const Lookup& lookup, const char* name) { return lookup(name).value_or(Text()); }

}  // namespace

Location locate(const Lookup& lookup) {
  if (Text temp = value(lookup, "temp"); !temp.empty()) return {temp, false};
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  Text base = value(lookup, "XDG_STATE_HOME");
  // A relative value is ignored like an unset one.
  if (!isAbsolute(base)) {
    Text home = value(lookup, "HOME");
#ifdef _WIN32
    if (home.empty()) home = value(lookup, "USERPROFILE");
#endif
    if (home.empty()) return {};
    base = home + separator + ".local" + separator + "state";
  }
  return {base + separator + "dirpick", true};
}

bool Directory::open(const Lookup& lookup, Text& message) {
  const Location where = locate(lookup);
  if (where.path.empty()) {
    message = "neither TEMP nor HOME is set: there is no directory for the files";
    return false;
  }
  return openPath(where.path, where.madeWhenMissing, message);
}

Directory::~Directory() { close(); }

FileLock::~FileLock() { release(); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this test, a self-move would release the lock it should keep.
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace state
