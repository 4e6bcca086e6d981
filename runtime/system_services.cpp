#include "system_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kInvalidRequest = 1;
constexpr int kFileNotFound = 2;
constexpr int kInputOutputError = 3;
constexpr int kNoPrivilege = 8;

constexpr std::size_t kStreamBuffer = 8192;
// Input is read in large blocks into a buffer of the slot's own, so a line costs no call
// into the stream and the read position is counted instead of asked for.
constexpr std::size_t kReadBuffer = 128 * 1024;

constexpr char kLineEnd[] = {'\r', '\n'};

// Page-aligned: reads from the page cache into it copy at full speed (measured here: an
// unaligned buffer of this size taken from a fresh mapping made the reads six times slower).
constexpr std::align_val_t kReadAlignment{4096};

struct AlignedDelete {
  void operator()(char* p) const { ::operator delete[](p, kReadAlignment); }
};

struct RemovedCrsDelete {
  void operator()(std::uint32_t* p) const { ::operator delete[](p); }
};

bool appendBytes(Text& destination, const char* data, std::size_t count) {
  try {
    destination.append(data, count);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct SystemServices::OpenFile {
  std::FILE* stream = nullptr;
  bool input = false;
  std::int64_t sizeAtOpen = 0;
  std::int64_t position = 0;  // file bytes handed out as lines, line ends included
  std::unique_ptr<char[], AlignedDelete> buffer;
  std::size_t begin = 0;  // unread bytes are buffer[begin, end)
  std::size_t end = 0;
  bool streamEnded = false;  // a read has met the end of the data
  // The buffer holds the file's bytes as the platform's text mode gives them, which may be
  // fewer: the counted position is in bytes of the file, so a file that grows while it is
  // read still ends at its size at open.
  platform::TextReadState text;
  std::int64_t bufferStart = 0;  // the file byte where buffer[0] begins
  std::unique_ptr<std::uint32_t[], RemovedCrsDelete> removedCrs;  // see platform::readText
  std::size_t removedCount = 0;
  std::size_t removedBefore = 0;  // removedCrs entries below begin

  // The file byte where buffer[index] begins.
  std::int64_t fileOffset(std::size_t index) const {
    const std::uint32_t* removed = removedCrs.get();
    const auto below = std::lower_bound(removed, removed + removedCount, index) - removed;
    return bufferStart + static_cast<std::int64_t>(index) + below;
  }

  // Takes count buffered bytes as read.
  void consume(std::size_t count) {
    begin += count;
    while (removedBefore < removedCount && removedCrs[removedBefore] < begin) ++removedBefore;
    position = bufferStart + static_cast<std::int64_t>(begin + removedBefore);
  }
  // An output file is written under a name of its own beside its target and takes the
  // target's place only when complete, so a write cut short (a full disk, a file size limit)
  // leaves the older file as it was.
  Text target;
  Text temporary;  // empty when the target is written in place (a device, a FIFO)
  bool writeFailed = false;

  // Closes the stream; an output file replaces its target when every write and the final
  // flush succeeded, and is removed otherwise. True when everything reached the file.
  bool finish();
};

bool SystemServices::OpenFile::finish() {
  const bool complete = input || (!writeFailed && std::ferror(stream) == 0);
  const bool flushed = std::fclose(stream) == 0;
  stream = nullptr;
  if (temporary.empty()) return complete && flushed;
  if (complete && flushed && platform::replaceFile(temporary, target) == 0) return true;
  platform::removeFile(temporary);
  return false;
}

SystemServices::SystemServices() : files_(kLastFileNumber) {}

SystemServices::~SystemServices() { closeAll(); }

SystemServices& SystemServices::process() {
  static SystemServices instance;
  return instance;
}

void SystemServices::setArguments(std::vector<Text> arguments) { arguments_ = std::move(arguments); }

Text SystemServices::commandTail() const {
  try {
    Text tail;
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
      if (i > 0) tail += ' ';
      tail += arguments_[i];
    }
    return tail;
  } catch (...) {
    return Text();
  }
}

Text SystemServices::environment(const Text& name) const {
  if (name.empty()) return Text();
  try {
    return platform::lookupEnvironment(name).value_or(Text());
  } catch (...) {
    return Text();
  }
}

SystemServices::OpenFile* SystemServices::slot(int fileNumber) {
  if (fileNumber < kFirstFileNumber || fileNumber > kLastFileNumber) return nullptr;
  return files_[static_cast<std::size_t>(fileNumber - 1)].get();
}

void SystemServices::open(const Text& path, int fileNumber, bool forInput) {
  if (fileNumber < kFirstFileNumber || fileNumber > kLastFileNumber || slot(fileNumber) != nullptr) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  // A NUL would cut the name short and open some other file.
  if (path.find('\0') != Text::npos) {
    errorNumber_ = kFileNotFound;
    return;
  }
  auto file = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile);
  if (!file) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  try {
    const Text native = platform::nativePath(path);
    file->input = forInput;
    if (forInput) {
      file->stream = platform::openForReading(native);
      if (file->stream == nullptr) {
        errorNumber_ = kFileNotFound;
        return;
      }
      // A stream's buffer may be set only before any other operation on it.
      std::setvbuf(file->stream, nullptr, _IOFBF, kStreamBuffer);
      if (!platform::measureSize(file->stream, file->sizeAtOpen)) {
        std::fclose(file->stream);
        errorNumber_ = kInvalidRequest;
        return;
      }
      if (!platform::rewindInput(file->stream)) {
        std::fclose(file->stream);
        errorNumber_ = kFileNotFound;
        return;
      }
      file->buffer.reset(static_cast<char*>(::operator new[](kReadBuffer, kReadAlignment, std::nothrow)));
      const std::size_t removedLimit = platform::removedCrLimit(kReadBuffer);
      if (removedLimit > 0) {
        file->removedCrs.reset(
            static_cast<std::uint32_t*>(::operator new[](removedLimit * sizeof(std::uint32_t), std::nothrow)));
      }
      if (!file->buffer || (removedLimit > 0 && !file->removedCrs)) {
        std::fclose(file->stream);
        errorNumber_ = kInvalidRequest;
        return;
      }
    } else {
      file->target = native;
      file->stream = platform::openReplacement(native, file->temporary);
      if (file->stream == nullptr) {
        errorNumber_ = kFileNotFound;
        return;
      }
      std::setvbuf(file->stream, nullptr, _IOFBF, kStreamBuffer);
    }
  } catch (...) {
    if (file->stream != nullptr) std::fclose(file->stream);
    if (!file->temporary.empty()) platform::removeFile(file->temporary);
    errorNumber_ = kInvalidRequest;
    return;
  }
  files_[static_cast<std::size_t>(fileNumber - 1)] = std::move(file);
  errorNumber_ = kSuccess;
}

void SystemServices::openInput(const Text& path, int fileNumber) { open(path, fileNumber, true); }

void SystemServices::openOutput(const Text& path, int fileNumber) { open(path, fileNumber, false); }

bool SystemServices::refill(OpenFile& file) {
  if (file.streamEnded) return false;
  file.bufferStart += static_cast<std::int64_t>(file.end + file.removedCount);
  file.begin = 0;
  file.removedBefore = 0;
  file.end = platform::readText(file.stream, file.buffer.get(), kReadBuffer, file.text, file.removedCrs.get(),
                                file.removedCount);
  // Only a read that gives nothing counts as the end: a short read may end where the file
  // ended at that moment, and it may yet grow up to its size at open.
  if (file.end == 0) file.streamEnded = true;
  return file.end > 0;
}

bool SystemServices::atEnd(int fileNumber) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) return true;
  if (!file->input) return false;
  if (file->position >= file->sizeAtOpen) return true;
  if (file->begin < file->end) return false;
  return !refill(*file);
}

void SystemServices::readInputLine(OpenFile& file, Text& destination) {
  destination.clear();
  bool lost = false;  // memory for the line could not be had
  for (;;) {
    if (file.begin == file.end && !refill(file)) break;
    const char* start = file.buffer.get() + file.begin;
    const std::size_t available = file.end - file.begin;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - start) : available;
    if (!lost && !appendBytes(destination, start, taken)) lost = true;
    file.consume(taken + (lineFeed != nullptr ? 1 : 0));
    if (lineFeed != nullptr) break;
  }
  // Dropped here: the CR before an LF, or the CR that is the file's very last byte.
  if (!destination.empty() && destination.back() == '\r') destination.pop_back();
  if (lost) destination.clear();
}

void SystemServices::readLine(int fileNumber, Text& destination) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  if (file->input) {
    readInputLine(*file, destination);
  } else {
    destination.clear();  // nothing can be read from an output file
  }
  errorNumber_ = kSuccess;
}

void SystemServices::scanLines(int fileNumber, LineBlockVisitor& visitor) {
  // An output file is never at its end and has no read buffer: there are no lines to scan.
  if (const OpenFile* file = slot(fileNumber); file != nullptr && !file->input) return;
  Text single;
  while (!atEnd(fileNumber)) {
    OpenFile& file = *slot(fileNumber);
    const char* const buffer = file.buffer.get();
    const char* start = buffer + file.begin;
    // The buffered whole lines that the read loop would still take: every line that begins
    // before the size at open, so every line up to the one holding the last buffered byte
    // that begins there (buffer[file.begin] does: the file is not at its end).
    std::size_t lastBefore = file.end - 1;
    if (file.bufferStart + static_cast<std::int64_t>(file.end + file.removedCount) > file.sizeAtOpen) {
      std::size_t low = file.begin;
      std::size_t high = file.end;  // fileOffset(low) < sizeAtOpen <= fileOffset(high), if in the buffer
      while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (file.fileOffset(middle) < file.sizeAtOpen) {
          low = middle;
        } else {
          high = middle;
        }
      }
      lastBefore = low;
    }
    const char* last = static_cast<const char*>(std::memchr(buffer + lastBefore, '\n', file.end - lastBefore));
    if (last == nullptr) {
      for (const char* p = buffer + lastBefore; p > start; --p) {
        if (p[-1] == '\n') {
          last = p - 1;
          break;
        }
      }
    }
    if (last != nullptr) {
      const auto size = static_cast<std::size_t>(last - start) + 1;
      file.consume(size);
      errorNumber_ = kSuccess;
      visitor.lines(start, size);
      continue;
    }
    // A line that reaches past the buffer: read it whole, then hand it over in the block
    // form, where a CR of its own at the end needs one more CR in front of the LF.
    readLine(fileNumber, single);
    const bool endsWithCr = !single.empty() && single.back() == '\r';
    if (!appendBytes(single, kLineEnd + (endsWithCr ? 0 : 1), endsWithCr ? 2 : 1)) {
      single.clear();  // the line was lost to memory; it stays an empty line
      single.push_back('\n');
    }
    visitor.lines(single.data(), single.size());
  }
}

void SystemServices::writeLine(int fileNumber, const Text& text) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  bool complete = true;
  if (!text.empty()) complete = std::fwrite(text.data(), 1, text.size(), file->stream) == text.size();
  // The line end goes out even after a short write; the line still counts as failed.
  if (std::fwrite(kLineEnd, 1, sizeof kLineEnd, file->stream) != sizeof kLineEnd) complete = false;
  if (!complete) file->writeFailed = true;
  errorNumber_ = complete ? kSuccess : kInputOutputError;
}

void SystemServices::close(int fileNumber) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  const bool complete = file->finish();
  files_[static_cast<std::size_t>(fileNumber - 1)].reset();
  errorNumber_ = complete ? kSuccess : kInputOutputError;
}

void SystemServices::discard(int fileNumber) {
  if (OpenFile* file = slot(fileNumber); file != nullptr && !file->input) file->writeFailed = true;
  close(fileNumber);
  if (errorNumber_ == kInputOutputError) errorNumber_ = kSuccess;
}

void SystemServices::closeAll() {
  for (auto& file : files_) {
    if (file) {
      file->finish();
      file.reset();
    }
  }
}

int SystemServices::removeErrorNumber(int platformError) {
  switch (platformError) {
    case 0:
      return kSuccess;
    case ENOENT:
      return kFileNotFound;
    case EACCES:
      return kInputOutputError;
    case EPERM:
      return kNoPrivilege;
    default:
      return kInvalidRequest;
  }
}

void SystemServices::removeFile(const Text& path) {
  if (path.empty()) {
    errorNumber_ = kSuccess;
    return;
  }
  if (path.find('\0') != Text::npos) {
    errorNumber_ = kFileNotFound;
    return;
  }
  try {
    errorNumber_ = removeErrorNumber(platform::removeFile(platform::nativePath(path)));
  } catch (...) {
    errorNumber_ = kInvalidRequest;
  }
}

int SystemServices::runCommand(const Text& commandLine) {
  if (commandLine.empty()) return -1;
  try {
    return platform::runCommandLine(commandLine);
  } catch (...) {
    return -1;
  }
}

void SystemServices::exitProgram(int status) {
  closeAll();
  std::fflush(nullptr);
  std::exit(status);
}
