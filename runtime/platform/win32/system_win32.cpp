// The Windows side of the system services: the C run-time's file functions, its case-blind
// environment and cmd.exe through system.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system_platform.h"

// Asks the mingw-w64 start-up to expand wildcards in the arguments.
int _dowildcard = -1;

namespace platform {

Text nativePath(const Text& path, std::size_t) {
  Text result = path;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

std::optional<Text> lookupEnvironment(const Text& name) {
  if (name.empty()) return std::nullopt;
  if (const char* value = std::getenv(name.c_str())) return Text(value);
  return std::nullopt;
}

std::FILE* openForReading(const Text& nativePath) { return std::fopen(nativePath.c_str(), "rb"); }

bool measureSize(std::FILE* stream, std::int64_t& size) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return false;
  const long long end = _ftelli64(stream);
  if (end < 0) return false;
  size = static_cast<std::int64_t>(end);
  return true;
}

bool seekInput(std::FILE* stream, std::int64_t offset) {
  if (_fseeki64(stream, offset, SEEK_SET) != 0) return false;
  std::clearerr(stream);
  return true;
}

// The C run-time's text mode as far as the lines need it, done on binary reads so that each
// delivered byte is the file's byte at the same place: the data ends at a Ctrl-Z. CR LF is
// left for the line reader, which drops only the CR directly before an LF.
std::size_t readText(std::FILE* stream, char* buffer, std::size_t capacity, bool& dataEnded) {
  constexpr char kCtrlZ = 0x1A;
  if (dataEnded) return 0;
  const std::size_t got = std::fread(buffer, 1, capacity, stream);
  if (const void* stop = std::memchr(buffer, kCtrlZ, got)) {
    dataEnded = true;
    return static_cast<std::size_t>(static_cast<const char*>(stop) - buffer);
  }
  return got;
}

int removeFile(const Text& nativePath) { return std::remove(nativePath.c_str()) == 0 ? 0 : errno; }

bool isComponentSeparator(unsigned char c) { return c == '\\'; }

bool fileExists(const Text& nativePath) {
  if (GetFileAttributesA(nativePath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

namespace {

// The user's SID and the token's default owner for new objects (the Administrators group for
// an elevated administrator): a file this user's programs made has one of them as its owner.
bool isUsersOwner(PSID owner) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool mine = false;
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
    if (size == 0 || !GetTokenInformation(token, kind, storage.data(), size, &size)) continue;
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(storage.data())->Owner;
    if (sid != nullptr && EqualSid(sid, owner)) mine = true;
  }
  CloseHandle(token);
  return mine;
}

}  // namespace

// A file on a volume that keeps no owners (FAT) has none to compare and counts as the user's.
bool isOwnFile(std::FILE* stream) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION information;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      information.nNumberOfLinks != 1) {
    return false;
  }
  DWORD volumeFlags = 0;
  if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_PERSISTENT_ACLS) == 0) {
    return true;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool mine = owner == nullptr || isUsersOwner(owner);
  LocalFree(descriptor);
  return mine;
}

namespace {

// The files that a console event ending the process removes (Ctrl+C, Ctrl+Break, a closed
// console, log-off, shut-down). The handler runs on a thread of its own, so the slots are
// guarded by a lock. A slot is free while its path is empty.
constexpr int kPendingSlots = 8;
SRWLOCK pendingLock = SRWLOCK_INIT;
Text pendingPaths[kPendingSlots];
bool handlerInstalled = false;

BOOL WINAPI removePendingOnEvent(DWORD) {
  removePendingFiles();
  return FALSE;  // the handlers installed before this one, and the default end, follow
}

}  // namespace

void removePendingFiles() {
  AcquireSRWLockExclusive(&pendingLock);
  for (int i = 0; i < kPendingSlots; ++i) {
    if (!pendingPaths[i].empty()) DeleteFileA(pendingPaths[i].c_str());
  }
  ReleaseSRWLockExclusive(&pendingLock);
}

int removeAtFatalSignal(const Text& nativePath) {
  AcquireSRWLockExclusive(&pendingLock);
  int slot = -1;
  for (int i = 0; i < kPendingSlots && slot < 0 && !nativePath.empty(); ++i) {
    if (pendingPaths[i].empty()) slot = i;
  }
  if (slot >= 0) pendingPaths[slot] = nativePath;
  if (!handlerInstalled) handlerInstalled = SetConsoleCtrlHandler(removePendingOnEvent, TRUE) != FALSE;
  ReleaseSRWLockExclusive(&pendingLock);
  return slot;
}

void keepAtFatalSignal(int& slot) {
  if (slot < 0 || slot >= kPendingSlots) return;
  AcquireSRWLockExclusive(&pendingLock);
  pendingPaths[slot].clear();
  ReleaseSRWLockExclusive(&pendingLock);
  slot = -1;
}

int runCommandLine(const Text& commandLine) { return std::system(commandLine.c_str()); }

}  // namespace platform
