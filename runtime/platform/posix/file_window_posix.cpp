// POSIX: a window is a private read-only mapping. A file cut short while it is mapped would
// end the process with SIGBUS at the first read of a page past its new end; the handler
// installed by guardMappedReads puts a page of LF bytes in that page's place instead, so the
// read completes and the reader takes the file as ending there.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "file_window.h"
#include "signal_owner.h"

namespace platform {

namespace {

// The window being read (one at a time in a process) and whether a page of it went missing.
std::atomic<char*> g_windowBegin{nullptr};
std::atomic<char*> g_windowEnd{nullptr};
std::atomic<bool> g_cut{false};
long g_pageSize = 4096;

// Puts a page of LF bytes in place of the page of the window that went missing.
bool repairCutPage(const siginfo_t& info) {
  char* const address = static_cast<char*>(info.si_addr);
  char* const begin = g_windowBegin.load();
  if (begin == nullptr || address < begin || address >= g_windowEnd.load()) return false;
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~static_cast<std::uintptr_t>(g_pageSize - 1);
  void* replaced = mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(g_pageSize), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (replaced == MAP_FAILED) return false;
  std::memset(replaced, '\n', static_cast<std::size_t>(g_pageSize));
  g_cut.store(true);
  return true;
}

}  // namespace

bool guardMappedReads() {
  static const bool installed = [] {
    g_pageSize = sysconf(_SC_PAGESIZE);
    if (g_pageSize <= 0 || FileWindow::kAlignment % g_pageSize != 0) return false;
    return signals::repairBusErrors(repairCutPage);
  }();
  return installed;
}

bool FileWindow::map(std::FILE* stream, std::int64_t offset, std::size_t size) {
  unmap();
  const int fd = fileno(stream);
  struct stat info;
  if (size == 0 || offset % kAlignment != 0 || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !guardMappedReads()) {
    return false;
  }
  // Without MAP_POPULATE: filling the page tables ahead costs three times the system time of
  // letting the first reads fault the pages in, many at a time (measured on Linux, a list in
  // the page cache).
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
  if (data == MAP_FAILED) return false;
  data_ = static_cast<char*>(data);
  size_ = size;
  g_cut.store(false);
  g_windowEnd.store(data_ + size_);
  g_windowBegin.store(data_);
  return true;
}

void FileWindow::unmap() {
  if (data_ == nullptr) return;
  g_windowBegin.store(nullptr);
  g_windowEnd.store(nullptr);
  munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool FileWindow::cut() const { return data_ != nullptr && g_cut.load(); }

}  // namespace platform
