// What the daily run needs of the operating system beyond the run-time services, one
// implementation per platform (daily_system_posix.cpp, daily_system_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "terminal_text.h"

namespace picker::daily_system {

/// File descriptor 3 is open (POSIX; never on Windows). Asked before the program opens
/// anything, so that no file of its own can be taken for it.
bool descriptorThreeOpen();

/// Writes all of bytes to file descriptor 3 (then closes it) or, when toDescriptor3 is
/// false, to standard output. 0 or the errno value of the failure.
int handOver(std::string_view bytes, bool toDescriptor3);

/// What looking at a path says.
enum class Presence {
  present,  ///< a directory (or it cannot be told: no permission to look, say)
  gone,     ///< nothing is there, something that is no directory, or a path no shell can
            ///< change to (longer than the system's limit, a NUL byte in it)
};
/// Looks at path; may block as long as the file system does.
Presence lookAt(const std::string& path);

/// How the bytes of names are characters on the terminal: UTF-8 on POSIX; on Windows UTF-8
/// under the console's code page 65001, else bytes of its 8-bit code page.
terminal_text::Encoding namesEncoding();

/// The last modification of an open file, in seconds since the epoch; false when unknown.
bool modifiedAt(std::FILE* file, std::int64_t& seconds);

/// Starts "jdtool --refresh" detached (its own session, standard streams on the null
/// device, nothing else inherited): the jdtool beside this program's executable, else the
/// one found on PATH. False when it could not be started.
bool startRefresh();

/// The terminal device opened for reading or writing; nullptr when there is none.
std::FILE* openTerminal(bool forWriting);

/// Where a numbered prompt is shown and answered: the terminal itself (not the standard
/// streams, which the caller may have redirected), or standard error and standard input
/// where there is no terminal.
class PromptStreams {
 public:
  PromptStreams();
  ~PromptStreams();
  PromptStreams(const PromptStreams&) = delete;
  PromptStreams& operator=(const PromptStreams&) = delete;
  std::FILE* in() const { return in_; }
  std::FILE* out() const { return out_; }

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  bool own_ = false;
};

}  // namespace picker::daily_system
