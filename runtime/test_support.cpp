/*
 * Cleans up scratch directories, and changes environment variables for the life of an object.
 * ScratchTemp joins the two: its directory is made first and then named by TEMP, and destruction
 * runs the other way, so TEMP is put back before the directory goes.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace test_support {

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code form does not throw on a file that cannot be removed; an exception leaving a
  // destructor would end the test program.
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> environmentValue(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(environmentValue(name_)) {
  // The old value is already saved by the initializers, which read name_ because name has been
  // moved from.
  if (value) {
    setEnvironment(name_, *value);
  } else {
    unsetEnvironment(name_);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    setEnvironment(name_, *old_);
  } else {
    unsetEnvironment(name_);
  }
}

ScratchTemp::ScratchTemp(const std::string& prefix) : directory_(prefix), temp_("TEMP", directory_.path()) {}

void ScratchTemp::write(const Files& files) const {
  for (const auto& [name, bytes] : files) {
    if (bytes == kDirectory) {
      std::filesystem::create_directory(std::filesystem::path(path()) / name);
      continue;
    }
    std::ofstream(std::filesystem::path(path()) / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

ScratchTemp::Files ScratchTemp::contents() const {
  Files files;
  std::error_code error;
  // A directory that cannot be opened gives an empty map. Subdirectories are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(path(), error)) {
    if (entry.is_directory()) {
      files[entry.path().filename().string()] = kDirectory;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace test_support
