// Directories opened from their parent's handle (NtCreateFile with the parent as the root of
// the name, never through a reparse point) and listed through that handle
// (GetFileInformationByHandleEx): reparse points (junctions, symbolic links, mounted
// volumes) are never entered, hidden and system directories are left out unless asked for,
// and every name must be spelt exactly in the list's code page.
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <vector>

#include "code_page_win32.h"
#include "directory_source.h"

namespace listscan {

namespace {

// The form of a path that CreateFileW takes at any length.
std::wstring longForm(const std::wstring& path) {
  if (path.size() < 240 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  return path.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + path.substr(2) : L"\\\\?\\" + path;
}

bool isDotOrDotDot(const wchar_t* name, std::size_t length) {
  return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// The errno value for a system error that says the system ran short or the disk failed; 0
// for one that says only that the directory cannot be read.
int resourceError(DWORD error) {
  switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
      return ENOMEM;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
      return EIO;
    default:
      return 0;
  }
}

OpenStatus failedWith(DWORD error, int& errnoValue) {
  errnoValue = resourceError(error);
  return errnoValue != 0 ? OpenStatus::failed : OpenStatus::unreadable;
}

constexpr ACCESS_MASK kAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

class Win32Source final : public DirectorySource, private HandleChain::Opener {
 public:
  ~Win32Source() override {
    for (HANDLE root : roots_) CloseHandle(root);
  }

  char separator() const override { return '\\'; }

  // The longest path the system takes (in the \\?\ form).
  std::size_t pathLimit() const override { return 32767; }

  int openRoot(const Text& path) override {
    const std::wstring wide = fromListBytes(path);
    if (wide.empty()) return ENOENT;
    HANDLE root = CreateFileW(longForm(wide).c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const int value = resourceError(error);
      return value != 0 ? value : error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    }
    roots_.push_back(root);
    return 0;
  }

  std::unique_ptr<Cursor> makeCursor() override {
    std::vector<HandleChain::Handle> handles;
    for (HANDLE root : roots_) handles.push_back(reinterpret_cast<HandleChain::Handle>(root));
    return std::make_unique<HandleChain>(static_cast<HandleChain::Opener&>(*this), std::move(handles));
  }

  void read(Cursor& cursor, const Place& place, bool all, bool withNames, Listing& listing) override {
    listing = Listing();
    const auto handle = reinterpret_cast<HANDLE>(static_cast<HandleChain&>(cursor).reach(place, listing.status, listing.error));
    if (listing.status != OpenStatus::ok || !withNames) return;
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    Text bytes;
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
      if (!GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return;
        listing = Listing();
        listing.status = failedWith(error, listing.error);
        if (listing.status == OpenStatus::failed) return;
        listing.status = OpenStatus::failed;
        listing.error = EIO;  // an open directory that cannot be listed
        return;
      }
      for (DWORD at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
        const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
        const DWORD attributes = entry->FileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isDotOrDotDot(entry->FileName, length)) {
          add(std::wstring(entry->FileName, length), attributes, all, bytes, listing);
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

 private:
  static void add(const std::wstring& name, DWORD attributes, bool all, Text& bytes, Listing& listing) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ++listing.leftOut.links;
    } else if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 && !all) {
      ++listing.leftOut.hidden;
    } else if (!toListBytes(name, bytes)) {
      ++listing.leftOut.unspellable;
    } else if (!fitsInLine(bytes)) {
      ++listing.leftOut.unfitNames;
    } else {
      listing.names.push_back(bytes);
    }
  }

  OpenStatus open(std::size_t, HandleChain::Handle parent, const Text& name, HandleChain::Handle& opened,
                  int& error) override {
    std::wstring wide = fromListBytes(name);
    if (wide.empty() || wide.size() > 32767) return OpenStatus::unreadable;
    UNICODE_STRING objectName;
    objectName.Buffer = wide.data();
    objectName.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, reinterpret_cast<HANDLE>(parent),
                               nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = nullptr;
    const NTSTATUS result =
        NtCreateFile(&handle, kAccess, &attributes, &status, nullptr, 0, kShare, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | 0x00004000 /* FILE_OPEN_FOR_BACKUP_INTENT */,
                     nullptr, 0);
    if (result < 0) return failedWith(RtlNtStatusToDosError(result), error);
    // A reparse point put in the directory's place after it was listed is opened itself,
    // never followed: it is no directory of the walk.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      const DWORD failure = GetLastError();
      CloseHandle(handle);
      return failedWith(failure, error);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(handle);
      return OpenStatus::unreadable;
    }
    opened = reinterpret_cast<HandleChain::Handle>(handle);
    return OpenStatus::ok;
  }

  void close(HandleChain::Handle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

  std::vector<HANDLE> roots_;  // filled before the walk's threads start, then only read
};

}  // namespace

std::unique_ptr<DirectorySource> makePlatformSource() { return std::make_unique<Win32Source>(); }

}  // namespace listscan
