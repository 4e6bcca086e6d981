// The POSIX state directory: opened component by component with links checked, then every
// file reached relative to its descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "state_directory.h"

namespace state {
namespace {

#ifdef O_PATH
// A directory on the way needs only search permission, not read permission.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH a directory on the way must be readable as well. Either way O_NOFOLLOW makes a
// symbolic link fail to open, and that failure is what leads openPath to its own handling of
// links.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
// One budget for followed links and for retries after a name changed underfoot, so a loop of links
// ends at the 41st step.
constexpr int kMostLinks = 40;

// Splits at slashes and drops empty parts and ".": "/a//./b/" gives a, b. A ".." is kept, for
// openPath to walk and for validName to refuse.
std::deque<Text> components(const Text& path) {
  std::deque<Text> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == Text::npos) end = path.size();
    Text part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// A name inside the directory: relative, no "..", no NUL byte.
bool validName(const Text& name) {
  // A NUL must be refused because the system calls get c_str(), which would end there and name
  // another file.
  if (name.empty() || name[0] == '/' || name.find('\0') != Text::npos) return false;
  for (const Text& part : components(name)) {
    if (part == "..") return false;
  }
  // A name such as "." or "./" has no components left and would mean the directory itself.
  return !components(name).empty();
}

Text describe(const Text& path, const char* problem) { return "the directory " + path + " " + problem; }

std::FILE* closeFailed(int fd) {
  // close may change errno, and the callers of openForReading learn the reason from it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return nullptr;
}

// The part of name before its last component, with its slash ("" for a plain name).
Text directoryPart(const Text& name) {
  // "sub/list" gives "sub/".
  const std::size_t slash = name.rfind('/');
  return slash == Text::npos ? Text() : name.substr(0, slash + 1);
}

// Gives 0 or an errno value. A short write is no error: the part written is cut off and the loop
// goes on with the rest.
int writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void FileLock::release() {
  // The lock belongs to the open file, so closing its descriptor gives it up. The lock file itself
  // stays on disk.
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

void Directory::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// Walks the path with fd on the directory reached so far and pending holding the components still
// to open. On failure message is filled and handle_ stays -1.
bool Directory::openPath(const Text& path, bool create, Text& message) {
  // Closed first, so that a failed call does not leave the object on the directory it had before.
  close();
  path_ = path;
  if (path.empty() || path.find('\0') != Text::npos) {
    message = describe(path, "is no path");
    return false;
  }
  int fd = ::open(path[0] == '/' ? "/" : ".", kDirectoryFlags);
  if (fd < 0) {
    message = describe(path, "cannot be reached: ") + std::strerror(errno);
    return false;
  }
  std::deque<Text> pending = components(path);
  int links = 0;
  while (!pending.empty()) {
    const Text part = pending.front();
    const int next = ::openat(fd, part.c_str(), kDirectoryFlags);
    if (next >= 0) {
      ::close(fd);
      fd = next;
      pending.pop_front();
      continue;
    }
    // Kept because fstatat below may overwrite errno, and the choices further down depend on why
    // openat failed.
    const int error = errno;
    struct stat info;
    const bool looked = fstatat(fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    const bool isLink = looked && S_ISLNK(info.st_mode);
    if (isLink) {
      // Only a link of the user's own or root's may lead the way: anyone else's could be
      // turned to a directory of their choosing at any moment.
      if (info.st_uid != geteuid() && info.st_uid != 0) {
        message = describe(path, "is reached through a symbolic link of another user (") + part + ")";
        ::close(fd);
        return false;
      }
      // One byte more than the link's length shows whether it grew since fstatat: for "real" the
      // buffer has 5 bytes and readlinkat should give 4; a result of 5 fills it, may be cut short,
      // and is refused below.
      std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
      const ssize_t size = readlinkat(fd, part.c_str(), target.data(), target.size());
      if (++links > kMostLinks || size <= 0 || static_cast<std::size_t>(size) >= target.size()) {
        message = describe(path, "cannot be reached: ") + std::strerror(links > kMostLinks ? ELOOP : EAGAIN);
        ::close(fd);
        return false;
      }
      target.resize(static_cast<std::size_t>(size));
      pending.pop_front();
      std::deque<Text> inserted = components(target);
      // The target takes the link's place ahead of what remains: with a -> r/s, the path a/x goes
      // on as r, s, x. fd has not moved, so a relative target starts from the directory that holds
      // the link.
      pending.insert(pending.begin(), inserted.begin(), inserted.end());
      if (target[0] == '/') {
        ::close(fd);
        fd = ::open("/", kDirectoryFlags);
        if (fd < 0) {
          message = describe(path, "cannot be reached: ") + std::strerror(errno);
          return false;
        }
      }
      continue;
    }
    // A link when it was opened, a directory when it was looked at: the name was turned in
    // between, so it is opened again (as often as links may be followed).
    if ((error == ELOOP || error == ENOTDIR) && looked && S_ISDIR(info.st_mode) && ++links <= kMostLinks) continue;
    // The new directory is not entered here: the next round opens it like one that was there
    // already, with the same flags.
    if (error == ENOENT && create && mkdirat(fd, part.c_str(), 0700) == 0) continue;
    if (error == ENOENT && create && errno == EEXIST) continue;  // another run made it first
    // When creation was tried, errno is that of mkdirat, which tells more than the ENOENT that led
    // to it.
    message = describe(path, "cannot be opened: ") + std::strerror(create && error == ENOENT ? errno : error);
    ::close(fd);
    return false;
  }
  // Asked of the open descriptor, not of the path, so that the directory checked is the one kept
  // in handle_.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    message = describe(path, "is not a directory");
  } else if (info.st_uid != geteuid()) {
    message = describe(path, "is not yours (its owner is user ") + std::to_string(info.st_uid) +
              "): another user could put files there";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    message = describe(path, "may be written by others (mode ") + mode + "): another user could put files there";
  } else {
    handle_ = fd;
    return true;
  }
  ::close(fd);
  return false;
}

std::FILE* Directory::openForReading(const Text& name) const {
  if (!validName(name)) {
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever; the type can be
  // checked only once it is open.
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) return closeFailed(fd);
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after the close, which could change it. Opening a directory for reading succeeds, so
    // EISDIR has to be given here.
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return closeFailed(fd);
  std::FILE* stream = fdopen(fd, "rb");
  // From here the stream owns fd; if fdopen failed, fd must still be closed by hand.
  return stream != nullptr ? stream : closeFailed(fd);
}

// Writes the contents to a temporary file and renames it over name, so a reader finds the old
// contents or the new, not a part. Gives 0 or an errno value.
int Directory::replaceFile(const Text& name, std::string_view contents, const ReplaceOptions& options) const {
  if (!validName(name)) return EINVAL;
  const int dir = static_cast<int>(handle_);
  struct stat info;
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) return EACCES;
  } else if (errno != ENOENT) {
    return errno;
  }
  const Text where = directoryPart(name);
  int fd = -1;
  bool unnamed = false;
#ifdef O_TMPFILE
  // Without a name while it is written, so a run killed meanwhile leaves nothing behind.
  fd = ::openat(dir, where.empty() ? "." : where.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  // The file gets its name through /proc later. Where that is not mounted, the named temporary
  // file is used instead.
  unnamed = fd >= 0 && faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK, 0) == 0;
  if (fd >= 0 && !unnamed) {
    ::close(fd);
    fd = -1;
  }
#endif
  static unsigned counter = 0;
  Text temporary;
  // The temporary name: fixed under the caller's lock, else the process's id and a count,
  // unique among the runs alive. A file of that name is left over from a run that was
  // killed, which no one writes any more.
  auto nameTemporary = [&] {
    int failure = EEXIST;
    for (int attempt = 0; attempt < 2 && failure == EEXIST; ++attempt) {
      // In the directory of the target, so that the rename stays in one file system. For
      // "sub/list" it is "sub/.list.tmp" under the lock, else for example "sub/.list.4242.1.tmp".
      temporary = where + "." + name.substr(where.size()) + "." +
                  (options.locked ? Text() : std::to_string(getpid()) + "." + std::to_string(++counter) + ".") +
                  "tmp";
      if (unnamed) {
        const Text file = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, file.c_str(), dir, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
      } else {
        fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return 0;
      }
      failure = errno;
      // Removes the leftover, so that the second attempt can succeed under the lock too, where the
      // name is the same.
      if (failure == EEXIST) unlinkat(dir, temporary.c_str(), 0);
    }
    // An empty name tells the end of replaceFile that there is nothing to unlink.
    temporary.clear();
    return failure;
  };
  int error = 0;
  if (!unnamed && (error = nameTemporary()) != 0) return error;
  // The umask may have taken bits from the mode given at the open; this makes it exactly 0600.
  error = fchmod(fd, 0600) != 0 ? errno : writeAll(fd, contents);
  // Before the rename, so that the name does not come to stand for contents that have not reached
  // the disk.
  if (error == 0 && options.sync && fsync(fd) != 0) error = errno;
  // A link cannot replace an existing file, so the unnamed file also takes a temporary name first
  // and is then renamed.
  if (error == 0 && unnamed) error = nameTemporary();
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) error = errno;
  if (error != 0 && !temporary.empty()) unlinkat(dir, temporary.c_str(), 0);
  return error;
}

int Directory::removeFile(const Text& name) const {
  if (!validName(name)) return EINVAL;
  struct stat info;
  if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Checked here so that a directory gives EISDIR on every system; unlink's own error for it
  // differs. A symbolic link is removed itself, not its target.
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 ? 0 : errno;
}

int Directory::makeDirectory(const Text& name) const {
  if (!validName(name)) return EINVAL;
  return mkdirat(static_cast<int>(handle_), name.c_str(), 0700) == 0 ? 0 : errno;
}

int Directory::removeDirectory(const Text& name) const {
  if (!validName(name)) return EINVAL;
  return unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int Directory::link(const Text& existing, const Text& newName) const {
  if (!validName(existing) || !validName(newName)) return EINVAL;
  const int dir = static_cast<int>(handle_);
  // Unlike the rename in replaceFile, this fails with EEXIST when newName is taken.
  return linkat(dir, existing.c_str(), dir, newName.c_str(), 0) == 0 ? 0 : errno;
}

int Directory::lock(const Text& name, FileLock& lock, bool wait) const {
  // The lock held before is given up even when the new one cannot be had.
  lock.release();
  if (!validName(name)) return EINVAL;
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    ::close(fd);
    return EACCES;
  }
  while (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // The two may differ in value; a caller has to compare with EWOULDBLOCK only.
    const int error = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return error;
  }
  lock.handle_ = fd;
  return 0;
}

}  // namespace state
