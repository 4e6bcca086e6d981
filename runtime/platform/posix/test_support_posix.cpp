// The POSIX side of the test helpers: mkdtemp in /tmp and setenv / unsetenv.
#include <stdlib.h>

#include <vector>

#include "test_support.h"

namespace test_support {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  const std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void unsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace test_support
