// Directories read with open and getdents64 (fdopendir and readdir where there is no
// getdents64): the entry type from the listing, a stat only for an entry whose type the file
// system does not give, and the device of each directory compared with its root's, as
// find -xdev does.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Opens a directory by its absolute path. A path too long for one open is followed a piece at
// a time from the directory before it, each piece ending at a slash.
int openDirectory(const Text& path) {
  constexpr std::size_t kPiece = PATH_MAX - 256;
  if (path.size() < kPiece) return ::open(path.c_str(), kDirectoryFlags);
  int fd = AT_FDCWD;
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.size();
    if (end - begin >= kPiece) {
      end = path.rfind('/', begin + kPiece);
      if (end == Text::npos || end <= begin) {
        if (fd != AT_FDCWD) ::close(fd);
        return -1;
      }
    }
    const Text piece = path.substr(begin, end - begin);
    const int next = ::openat(fd, piece.empty() ? "/" : piece.c_str(), kDirectoryFlags);
    if (fd != AT_FDCWD) ::close(fd);
    if (next == -1) return -1;
    fd = next;
    begin = end + 1;
  }
  return fd;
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

// Calls visit(type, name) for each entry of the open directory fd, then closes fd.
template <typename Visit>
void forEachEntry(int fd, Visit visit) {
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
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      visit(record->type, record->name);
      at += record->length;
    }
  }
  ::close(fd);
#else
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = readdir(directory)) visit(entry->d_type, entry->d_name);
  closedir(directory);
#endif
}

class PosixSource final : public DirectorySource {
 public:
  char separator() const override { return '/'; }

  std::uint64_t rootDevice(const Text& path) override {
    roots_.push_back(path);
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
  }

  void read(const Text& path, std::uint64_t rootDevice, bool all, bool withNames, Listing& listing) override {
    listing = Listing();
    const bool root = std::find(roots_.begin(), roots_.end(), path) != roots_.end();
    const int fd = root ? ::open(path.c_str(), kRootFlags) : openDirectory(path);
    if (fd == -1) return;  // unreadable
    struct stat info;
    if (fstat(fd, &info) != 0) {
      ::close(fd);
      return;
    }
    if (static_cast<std::uint64_t>(info.st_dev) != rootDevice) {
      ::close(fd);
      listing.status = OpenStatus::otherFileSystem;
      return;
    }
    if (!withNames) {
      ::close(fd);
      listing.status = OpenStatus::ok;
      return;
    }
    listing.status = OpenStatus::ok;
    forEachEntry(fd, [&](unsigned char type, const char* name) {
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
  }
 private:
  std::vector<Text> roots_;  // filled before the walk's threads start, then only read
};

}  // namespace

std::unique_ptr<DirectorySource> makePlatformSource() { return std::make_unique<PosixSource>(); }

}  // namespace listscan
