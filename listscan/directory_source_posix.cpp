// Directories read with openat from the parent's handle and getdents64 (readdir where there
// is no getdents64): the entry type from the listing, a stat only for an entry whose type the
// file system does not give, and the device of each directory compared with its root's on
// its handle, as find -xdev does.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "directory_source.h"

namespace listscan {

namespace {

constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
constexpr int kDirectoryFlags = kRootFlags | O_NOFOLLOW;

// The errors that say the system ran short or the disk failed, not that the directory
// cannot be read: the walk cannot go on without losing directories.
bool isResourceError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == ENOBUFS;
}

enum class Kind { directory, link, other };

Kind entryKind(int directory, unsigned char type, const char* name) {
  switch (type) {
    case DT_DIR:
      return Kind::directory;
    case DT_LNK:
      return Kind::link;
    case DT_UNKNOWN:
      break;
    default:
      return Kind::other;
  }
  struct stat info;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
  if (S_ISDIR(info.st_mode)) return Kind::directory;
  return S_ISLNK(info.st_mode) ? Kind::link : Kind::other;
}

// Calls visit(type, name) for each entry of the open directory fd, from its first. Returns
// 0 or the errno value of a failed read.
template <typename Visit>
int forEachEntry(int fd, Visit visit) {
  if (lseek(fd, 0, SEEK_SET) == -1) return errno;
#ifdef SYS_getdents64
  // The records of getdents64 (the kernel's struct linux_dirent64).
  struct Record {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) static thread_local char buffer[64 * 1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      visit(record->type, record->name);
      at += record->length;
    }
  }
#else
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy == -1) return errno;
  DIR* directory = fdopendir(copy);
  if (directory == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  errno = 0;
  while (const dirent* entry = readdir(directory)) visit(entry->d_type, entry->d_name);
  const int error = errno;
  closedir(directory);
  return error;
#endif
}

// The status of an open that failed with error.
OpenStatus failedOpen(int error) { return isResourceError(error) ? OpenStatus::failed : OpenStatus::unreadable; }

class PosixSource final : public DirectorySource, private HandleChain::Opener {
 public:
  ~PosixSource() override {
    for (const Root& root : roots_) ::close(root.fd);
  }

  char separator() const override { return '/'; }

  // A path of PATH_MAX bytes and more is refused by the system's calls and by the shells.
  std::size_t pathLimit() const override { return PATH_MAX - 1; }

  int openRoot(const Text& path) override {
    const int fd = ::open(path.c_str(), kRootFlags);
    if (fd == -1) return errno;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    roots_.push_back({fd, info.st_dev});
    return 0;
  }

  std::unique_ptr<Cursor> makeCursor() override {
    std::vector<HandleChain::Handle> handles;
    for (const Root& root : roots_) handles.push_back(root.fd);
    return std::make_unique<HandleChain>(static_cast<HandleChain::Opener&>(*this), std::move(handles));
  }

  void read(Cursor& cursor, const Place& place, bool all, bool withNames, Listing& listing) override {
    listing = Listing();
    const auto fd = static_cast<int>(static_cast<HandleChain&>(cursor).reach(place, listing.status, listing.error));
    if (listing.status != OpenStatus::ok || !withNames) return;
    const int error = forEachEntry(fd, [&](unsigned char type, const char* name) {
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
      const Kind kind = entryKind(fd, type, name);
      if (kind == Kind::link) {
        ++listing.leftOut.links;
      } else if (kind == Kind::directory) {
        if (name[0] == '.' && !all) {
          ++listing.leftOut.hidden;
          return;
        }
        Text text(name);
        if (!fitsInLine(text)) {
          ++listing.leftOut.unfitNames;
          return;
        }
        listing.names.push_back(std::move(text));
      }
    });
    if (error != 0) {
      listing = Listing();
      listing.status = OpenStatus::failed;
      listing.error = error;
    }
  }

 private:
  struct Root {
    int fd;
    dev_t device;
  };

  OpenStatus open(std::size_t root, HandleChain::Handle parent, const Text& name, HandleChain::Handle& opened,
                  int& error) override {
#if defined(__linux__) && defined(STATX_TYPE)
    // Another file system's mount point is known by its device before it is opened, from
    // what the kernel holds (no round trip to the file system, no automount): an open of a
    // mount that does not answer (a hung network or FUSE file system) would never return.
    struct statx seen;
    if (statx(static_cast<int>(parent), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT,
              STATX_TYPE, &seen) == 0 &&
        makedev(seen.stx_dev_major, seen.stx_dev_minor) != roots_[root].device) {
      return OpenStatus::otherFileSystem;
    }
#endif
    const int fd = ::openat(static_cast<int>(parent), name.c_str(), kDirectoryFlags);
    if (fd == -1) {
      error = errno;
      return failedOpen(error);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
      error = errno;
      ::close(fd);
      return failedOpen(error);
    }
    if (info.st_dev != roots_[root].device) {
      ::close(fd);
      return OpenStatus::otherFileSystem;
    }
    opened = fd;
    return OpenStatus::ok;
  }

  void close(HandleChain::Handle handle) override { ::close(static_cast<int>(handle)); }

  std::vector<Root> roots_;  // filled before the walk's threads start, then only read
};

}  // namespace

std::unique_ptr<DirectorySource> makePlatformSource() { return std::make_unique<PosixSource>(); }

}  // namespace listscan
