// Helpers of the unit tests: a scratch directory and changes to the process environment,
// one implementation per platform (platform/posix, platform/win32).
#pragma once

#include <optional>
#include <string>

namespace test_support {

/// A fresh, empty directory whose name begins with prefix (blanks allowed), made in /tmp on
/// POSIX and in the user's temporary directory on Windows. Removed with everything in it
/// when the object goes. path() is empty when the directory could not be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  /// The directory in the platform's own form (no separator at the end).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Sets an environment variable of this process, seen by the commands it runs too. On
/// Windows an empty value removes the variable: its C run-time keeps no empty variables.
void setEnvironment(const std::string& name, const std::string& value);

/// Removes an environment variable of this process.
void unsetEnvironment(const std::string& name);

/// The value of an environment variable by its exact name, nothing when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

/// Sets a variable (or removes it, given nothing) while the object lives, then puts back
/// the value it had before.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
