// The POSIX side of ReplacementFile: on Linux a file without a name until commit, elsewhere
// (and where the file system has none) a file under its temporary name; exclusive,
// unpredictable temporary names, the target's mode, and a registry of the named temporary
// files that a signal ending the process empties (its clean-up, registered with the signal
// owner).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "pending_temporaries.h"
#include "replacement_file.h"
#include "signal_owner.h"

namespace {

// What a handler may read: fixed buffers and flags, filled before the flag is set.
constexpr int kPendingSlots = 8;
constexpr std::size_t kPendingPathMax = 4096;
struct PendingTemporary {
  char path[kPendingPathMax];
  volatile sig_atomic_t used;
};
PendingTemporary g_pending[kPendingSlots];

// The temporary files' clean-up of a signal that ends the process, and, once, a file size
// limit that makes a write fail (EFBIG) instead of ending the process.
void installHandlers() {
  platform::signals::ignoreFileSizeLimit();
  platform::signals::setCleanUp(platform::signals::CleanUp::temporaryFiles,
                                [](void*) { platform::removePendingTemporaries(); });
}

}  // namespace

namespace platform {

int addPendingTemporary(const Text& path) {
  installHandlers();
  if (path.size() >= kPendingPathMax) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    if (g_pending[i].used) continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_pending[i].used = 1;
    return i;
  }
  return -1;
}

void dropPendingTemporary(int& slot) {
  if (slot >= 0) g_pending[slot].used = 0;
  slot = -1;
}

}  // namespace platform

namespace {

bool fillRandom(unsigned char* bytes, std::size_t size) {
#if __has_include(<sys/random.h>)
  if (getentropy(bytes, size) == 0) return true;
#endif
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == size;
}

// 16 hex digits from the system's random source; should it fail, digits that still differ
// from call to call (O_EXCL keeps even those from taking over another file).
Text randomSuffix() {
  static unsigned long long fallback = 0;
  unsigned char bytes[8];
  if (!fillRandom(bytes, sizeof bytes)) {
    fallback = fallback * 6364136223846793005ULL + static_cast<unsigned long long>(getpid()) + 1442695040888963407ULL;
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(fallback >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  Text suffix;
  for (unsigned char b : bytes) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 15];
  }
  return suffix;
}

// A device or FIFO, opened for writing in place without waiting for a FIFO's reader.
int openInPlace(const Text& target, std::FILE*& stream) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || flags == -1 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    ::close(fd);
    return EAGAIN;  // it was replaced meanwhile
  }
  stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  return 0;
}

constexpr int kNoUnnamedFiles = -1000;

// The path of a descriptor's file that linkat may follow to give a file without a name one.
Text descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Set by tests, to write through the named temporary file where unnamed files exist.
bool g_unnamedFilesRefused = false;

// A file without a name in target's directory, mode kNewFileMode (less the umask): its
// descriptor, or minus the errno value of the failure, or kNoUnnamedFiles where the system or
// the file system has none (or a path to name it by later).
int openUnnamed(const Text& target) {
#ifdef O_TMPFILE
  if (g_unnamedFilesRefused) return kNoUnnamedFiles;
  const std::size_t separator = target.rfind('/');
  const Text directory = separator == Text::npos ? Text(".") : target.substr(0, separator + 1);
  const int fd = ::open(directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, ReplacementFile::kNewFileMode);
  if (fd < 0) {
    const int error = errno;
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL ? kNoUnnamedFiles : -error;
  }
  if (faccessat(AT_FDCWD, descriptorPath(fd).c_str(), F_OK, 0) != 0) {  // no /proc
    ::close(fd);
    return kNoUnnamedFiles;
  }
  return fd;
#else
  (void)target;
  return kNoUnnamedFiles;
#endif
}

// Gives the file of fd, which has no name, the name path (never an existing one: EEXIST).
// Returns 0 or the errno value of the failure.
int linkUnnamed(int fd, const Text& path) {
  if (linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

namespace platform {

void refuseUnnamedFiles(bool refused) { g_unnamedFilesRefused = refused; }

void removePendingTemporaries() noexcept {
  for (PendingTemporary& pending : g_pending) {
    if (pending.used) ::unlink(pending.path);
  }
}

}  // namespace platform

int ReplacementFile::open(const Text& target, const Options& options) {
  abandon();
  if (target.empty() || target.find('\0') != Text::npos) return ENOENT;
  mode_t mode = options.mode >= 0 ? static_cast<mode_t>(options.mode) : kNewFileMode;
  bool setMode = options.mode >= 0;  // else the file is made kNewFileMode (less the umask)
  struct stat info;
  if (lstat(target.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      if (options.refuseLink) return ELOOP;
    } else if (S_ISDIR(info.st_mode)) {
      return EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
      // Nothing is sent to a FIFO or socket that anyone may have put at the name; only a
      // character device (which only root can make) is written in place, when asked for.
      if (!options.deviceInPlace || !S_ISCHR(info.st_mode)) return EACCES;
      return openInPlace(target, stream_);
    } else if (info.st_uid != geteuid()) {
      return EACCES;  // another user's file: its mode is no one's choice of ours
    } else {
      // Whether this user may write the file is the system's answer to an open for writing
      // (root may write a file without write permission); nothing is changed by asking.
      // A file that another run removed meanwhile is no target any more: a new file. The
      // mode kept is that of the file opened, checked again on its descriptor.
      const int probe = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (probe >= 0) {
        struct stat opened;
        const bool own = fstat(probe, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid();
        ::close(probe);
        if (!own) return EACCES;
        if (options.mode < 0) mode = opened.st_mode & 07777;
        setMode = true;
      } else if (errno != ENOENT) {
        return errno;
      }
    }
  } else if (errno != ENOENT) {
    return errno;
  }
  const Text prefix = temporaryPrefix(target, "/");
  if (prefix.empty()) return EISDIR;
  installHandlers();
  // The new file's mode and stream; on a failure the file is removed.
  auto startWriting = [&](int fd) {
    if ((setMode && fchmod(fd, mode) != 0) || (stream_ = fdopen(fd, "wb")) == nullptr) {
      const int error = errno;
      ::close(fd);
      abandon();
      return error;
    }
    target_ = target;
    sync_ = options.syncBeforeRename;
    return 0;
  };
  const int unnamed = openUnnamed(target);
  if (unnamed >= 0) {
    unnamedFile_ = fcntl(unnamed, F_DUPFD_CLOEXEC, 0);
    if (unnamedFile_ < 0) {
      const int error = errno;
      ::close(unnamed);
      return error;
    }
    return startWriting(unnamed);
  }
  if (unnamed != kNoUnnamedFiles) return -unnamed;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Text candidate = prefix + randomSuffix() + ".tmp";
    int fd = -1;
    int error = 0;
    {
      const platform::signals::EndingSignalsHeld held;
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
      if (fd >= 0) {
        platformState_ = platform::addPendingTemporary(candidate);
      } else {
        error = errno;
      }
    }
    if (fd < 0) {
      if (error == EEXIST) continue;
      return error;
    }
    temporary_.swap(candidate);
    return startWriting(fd);
  }
  return EEXIST;
}

int ReplacementFile::syncToDisk(std::FILE* stream) {
  // A device takes no fsync (EINVAL); that is no failure.
  return fsync(fileno(stream)) != 0 && errno != EINVAL ? errno : 0;
}

int ReplacementFile::putInPlace() {
  if (unnamedFile_ >= 0) {
    // The name the file has between the link and the rename, in the registry meanwhile.
    const Text prefix = temporaryPrefix(target_, "/");
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
      Text candidate = prefix + randomSuffix() + ".tmp";
      const platform::signals::EndingSignalsHeld held;
      error = linkUnnamed(unnamedFile_, candidate);
      if (error == 0) {
        platformState_ = platform::addPendingTemporary(candidate);
        temporary_.swap(candidate);
      }
    }
    if (error != 0) return error;
    ::close(unnamedFile_);
    unnamedFile_ = -1;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
  platform::dropPendingTemporary(platformState_);
  temporary_.clear();
  return 0;
}

void ReplacementFile::removeTemporary() {
  if (unnamedFile_ >= 0) ::close(unnamedFile_);  // the last descriptor: the file is gone
  unnamedFile_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  platform::dropPendingTemporary(platformState_);
  temporary_.clear();
}
