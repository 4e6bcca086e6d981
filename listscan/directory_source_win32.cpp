// Directories read with FindFirstFileExW (basic information, large fetches): reparse points
// (junctions, symbolic links, mounted volumes) are never entered, hidden and system
// directories are left out unless asked for, and every name must be spelt exactly in the
// list's code page.
#include <windows.h>

#include "code_page_win32.h"
#include "directory_source.h"

namespace listscan {

namespace {

// The form of a path that FindFirstFileExW takes at any length.
std::wstring searchPattern(const std::wstring& path) {
  std::wstring pattern;
  if (path.size() >= 240 && path.compare(0, 4, L"\\\\?\\") != 0) {
    pattern = path.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + path.substr(2) : L"\\\\?\\" + path;
  } else {
    pattern = path;
  }
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  return pattern + L'*';
}

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

class Win32Source final : public DirectorySource {
 public:
  char separator() const override { return '\\'; }

  std::uint64_t rootDevice(const Text&) override { return 0; }

  void read(const Text& path, std::uint64_t, bool all, bool withNames, Listing& listing) override {
    listing = Listing();
    const std::wstring wide = fromListBytes(path);
    if (wide.empty()) return;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW(searchPattern(wide).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has not even "." and "..".
      if (GetLastError() == ERROR_FILE_NOT_FOUND) listing.status = OpenStatus::ok;
      return;
    }
    listing.status = OpenStatus::ok;
    if (withNames) {
      Text bytes;
      do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || isDotOrDotDot(data.cFileName)) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          ++listing.leftOut.links;
          continue;
        }
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 && !all) {
          ++listing.leftOut.hidden;
          continue;
        }
        if (!toListBytes(data.cFileName, bytes)) {
          ++listing.leftOut.unspellable;
          continue;
        }
        if (!fitsInLine(bytes)) {
          ++listing.leftOut.unfitNames;
          continue;
        }
        listing.names.push_back(bytes);
      } while (FindNextFileW(search, &data));
    }
    FindClose(search);
  }
};

}  // namespace

std::unique_ptr<DirectorySource> makePlatformSource() { return std::make_unique<Win32Source>(); }

}  // namespace listscan
