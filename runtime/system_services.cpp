#include "system_services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "system_platform.h"
#include "replacement_file.h"

namespace {

constexpr std::size_t kStreamBuffer = 8192;

constexpr char kLineEnd[] = {'\r', '\n'};

}  // namespace

struct SystemServices::OpenFile {
  std::FILE* stream = nullptr;
  bool input = false;
  std::int64_t sizeAtOpen = 0;
  // An input file's lines are read through a buffer of the slot's own, so a line costs no
  // call into the stream.
  std::unique_ptr<LineReader> reader;
  // An output file is written under a name of its own beside its target and takes the
  // target's place only when complete, so a write cut short (a full disk, a file size limit)
  // leaves the older file as it was.
  ReplacementFile output;
  bool writeFailed = false;

  // Closes the stream; an output file replaces its target when every write and the final
  // flush succeeded, and is removed otherwise. True when everything reached the file.
  bool finish();
};

bool SystemServices::OpenFile::finish() {
  std::FILE* const closing = stream;
  stream = nullptr;
  if (input) return std::fclose(closing) == 0;
  if (!writeFailed && std::ferror(closing) == 0) return output.commit() == 0;
  output.abandon();
  return false;
}

SystemServices::SystemServices() : files_(kLastFileNumber) {}

SystemServices::~SystemServices() {
  closeAll();
  platform::keepAtFatalSignal(shortLivedSlot_);
}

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

Text SystemServices::nativePath(const Text& path) const {
  const Text temp = environment("temp");
  const bool inTemp = !temp.empty() && path.compare(0, temp.size(), temp) == 0 &&
                      (path.size() == temp.size() || path[temp.size()] == '\\' || path[temp.size()] == '/');
  return platform::nativePath(path, inTemp ? temp.size() : 0);
}

void SystemServices::removeAtFatalSignal(const Text& path) {
  platform::keepAtFatalSignal(shortLivedSlot_);
  if (path.empty() || path.find('\0') != Text::npos) return;
  try {
    shortLived_ = nativePath(path);
    shortLivedSlot_ = platform::removeAtFatalSignal(shortLived_);
  } catch (...) {
    shortLived_.clear();
  }
}

bool SystemServices::exists(const Text& path) const {
  if (path.empty() || path.find('\0') != Text::npos) return false;
  try {
    return platform::fileExists(nativePath(path));
  } catch (...) {
    return true;  // cannot tell: taken as there, so nothing is done to it
  }
}

bool SystemServices::isOwnFile(int fileNumber) {
  const OpenFile* file = slot(fileNumber);
  return file != nullptr && platform::isOwnFile(file->stream);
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
    const Text native = nativePath(path);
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
      if (!platform::seekInput(file->stream, 0)) {
        std::fclose(file->stream);
        errorNumber_ = kFileNotFound;
        return;
      }
      file->reader = LineReader::create(file->stream, file->sizeAtOpen, LineReader::kDefaultCapacity,
                                        LineReader::Access::kMappedWherePossible);
      if (!file->reader) {
        std::fclose(file->stream);
        errorNumber_ = kInvalidRequest;
        return;
      }
    } else {
      // The jump script is made private (0600 on POSIX); a file it replaces keeps its mode.
      ReplacementFile::Options options;
      options.refuseLink = true;
      if (file->output.open(native, options) != 0) {
        errorNumber_ = kFileNotFound;
        return;
      }
      file->stream = file->output.stream();
      std::setvbuf(file->stream, nullptr, _IOFBF, kStreamBuffer);
    }
  } catch (...) {
    // An output file's temporary file goes with it.
    if (file->input && file->stream != nullptr) std::fclose(file->stream);
    errorNumber_ = kInvalidRequest;
    return;
  }
  files_[static_cast<std::size_t>(fileNumber - 1)] = std::move(file);
  errorNumber_ = kSuccess;
}

void SystemServices::openInput(const Text& path, int fileNumber) { open(path, fileNumber, true); }

void SystemServices::openOutput(const Text& path, int fileNumber) { open(path, fileNumber, false); }

bool SystemServices::atEnd(int fileNumber) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) return true;
  if (!file->input) return false;
  return file->reader->atEnd();
}

void SystemServices::readLine(int fileNumber, Text& destination) {
  OpenFile* file = slot(fileNumber);
  if (file == nullptr) {
    errorNumber_ = kInvalidRequest;
    return;
  }
  if (file->input) {
    file->reader->readLine(destination);
  } else {
    destination.clear();  // nothing can be read from an output file
  }
  errorNumber_ = kSuccess;
}

void SystemServices::scanLines(int fileNumber, LineBlockVisitor& visitor) {
  OpenFile* file = slot(fileNumber);
  // An output file is never at its end, but there are no lines in it to scan.
  if (file == nullptr || !file->input || file->reader->atEnd()) return;
  errorNumber_ = kSuccess;  // the read loop would read a line at least
  file->reader->scanLines(visitor);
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
    const Text native = nativePath(path);
    errorNumber_ = removeErrorNumber(platform::removeFile(native));
    if (native == shortLived_) platform::keepAtFatalSignal(shortLivedSlot_);
  } catch (...) {
    errorNumber_ = kInvalidRequest;
  }
}

int SystemServices::runCommand(const Text& commandLine) {
  if (commandLine.empty()) return -1;
  try {
    return runner_ != nullptr ? runner_->run(commandLine) : platform::runCommandLine(commandLine);
  } catch (...) {
    return -1;
  }
}

void SystemServices::exitProgram(int status) {
  closeAll();
  std::fflush(nullptr);
  std::exit(status);
}
