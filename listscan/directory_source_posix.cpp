// Directories read with openat and fdopendir: the entry type from the listing, a stat only for
// an entry whose type the file system does not give, and the device of each directory
// compared with its root's, as find -xdev does.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "directory_source.h"

namespace listscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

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

Kind entryKind(int directory, const dirent& entry) {
  switch (entry.d_type) {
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
  if (fstatat(directory, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
  if (S_ISDIR(info.st_mode)) return Kind::directory;
  return S_ISLNK(info.st_mode) ? Kind::link : Kind::other;
}

class PosixSource final : public DirectorySource {
 public:
  char separator() const override { return '/'; }

  std::uint64_t rootDevice(const Text& path) override {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
  }

  void read(const Text& path, std::uint64_t rootDevice, bool all, bool withNames, Listing& listing) override {
    listing = Listing();
    const int fd = openDirectory(path);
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
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
      ::close(fd);
      return;
    }
    listing.status = OpenStatus::ok;
    while (const dirent* entry = readdir(directory)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const Kind kind = entryKind(fd, *entry);
      if (kind == Kind::link) {
        ++listing.leftOut.links;
      } else if (kind == Kind::directory) {
        if (name[0] == '.' && !all) {
          ++listing.leftOut.hidden;
          continue;
        }
        Text text(name);
        if (!fitsInLine(text)) {
          ++listing.leftOut.unfitNames;
          continue;
        }
        listing.names.push_back(std::move(text));
      }
    }
    closedir(directory);
  }
};

}  // namespace

std::unique_ptr<DirectorySource> makePlatformSource() { return std::make_unique<PosixSource>(); }

}  // namespace listscan
