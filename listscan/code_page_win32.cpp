/*
 * Converts names between UTF-16 and the list's bytes, looking the code page up afresh on each
 * call. Encoding ends by decoding its own result, so a name passes only if it survives both ways.
 * An empty name passes as empty bytes.
 */
#include "code_page_win32.h"

#include <windows.h>

namespace listscan {

unsigned listCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetOEMCP();
}

bool toListBytes(const std::wstring& wide, Text& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  const UINT codePage = listCodePage();
  const int length = static_cast<int>(wide.size());
  // Best-fit characters are refused where the code page knows the flag; the round trip
  // below refuses them everywhere else.
  DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  // WideCharToMultiByte fails for UTF-8 unless this pointer is null.
  BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
  int size = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, usedDefaultOut);
  // Some code pages reject the flags and the used-default pointer; the retry drops both and leaves
  // substitutions to the round trip.
  if (size <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    usedDefaultOut = nullptr;
    size = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0 || usedDefault) return false;
  bytes.resize(static_cast<std::size_t>(size));
  if (WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), size, nullptr, usedDefaultOut) != size ||
      usedDefault) {
    return false;
  }
  return fromListBytes(bytes) == wide;
}

std::wstring fromListBytes(const Text& bytes) {
  if (bytes.empty()) return std::wstring();
  const UINT codePage = listCodePage();
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  // Bytes invalid in the code page give an empty string, which toListBytes sees as a mismatch.
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), size);
  return wide;
}

}  // namespace listscan
