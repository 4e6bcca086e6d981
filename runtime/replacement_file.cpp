// The part of ReplacementFile that is alike on every platform; the rest is in platform/.
#include "replacement_file.h"

#include <cerrno>

// Ends a replacement in one of two ways: commit flushes, syncs if asked, closes and puts the file
// in place, while abandon closes and removes it. Destruction abandons whatever is still open.
ReplacementFile::~ReplacementFile() { abandon(); }

Text ReplacementFile::temporaryPrefix(const Text& target, const char* separators) {
  const std::size_t separator = target.find_last_of(separators);
  const std::size_t nameStart = separator == Text::npos ? 0 : separator + 1;
  if (nameStart == target.size()) return Text();
  return target.substr(0, nameStart) + "." + target.substr(nameStart, 40) + ".";
}

int ReplacementFile::commit() {
  if (stream_ == nullptr) return EBADF;
  int error = 0;
  // Cleared so that an error flag left by an earlier write gives EIO, not a stale errno.
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && sync_) error = syncToDisk(stream_);
  // Closes even after a failure, but keeps the first error.
  if (std::fclose(stream_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  stream_ = nullptr;
  if (temporary_.empty() && unnamedFile_ < 0) return error;  // written in place
  if (error == 0) error = putInPlace();
  if (error != 0) abandon();
  return error;
}

void ReplacementFile::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  removeTemporary();
}
