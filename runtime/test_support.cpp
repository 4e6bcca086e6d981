#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace test_support {

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> environmentValue(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(environmentValue(name_)) {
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

}  // namespace test_support
