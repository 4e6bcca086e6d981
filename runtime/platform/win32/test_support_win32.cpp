// The Windows side of the test helpers: a directory of a random name in the temporary
// directory, and the C run-time's _putenv_s, which updates the process environment as well,
// so cmd.exe started by system sees the change.
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "test_support.h"

namespace test_support {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / (prefix + "." + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.make_preferred().string();
      return;
    }
    if (error) return;
  }
}

void setEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

}  // namespace test_support
