// What every unit test may use: scratch directories and changes to the process environment,
// one implementation per platform (platform/posix, platform/win32).
//
// How tests are named: the test of a module name.cpp is name_test.cpp beside it (a part that
// holds for one platform only: name_posix_test.cpp, name_win32_test.cpp), its fixture
// NameTest (NamePosixTest, NameWin32Test). What several test files of one module share is in
// name_testing.h, in namespace name_testing; what tests of several modules share is here, in
// namespace test_support.
#pragma once

#include <map>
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

/// A fresh, empty directory (as TemporaryDirectory makes it) that the environment variable
/// TEMP names while the object lives; TEMP is put back afterwards. The scratch TEMP of every
/// test that runs the programs' file code. The default prefix has a blank, as many real TEMP
/// directories do.
class ScratchTemp {
 public:
  using Files = std::map<std::string, std::string>;  // file names and their bytes
  /// The bytes that stand for a directory in Files.
  static constexpr const char* kDirectory = "@dir";

  explicit ScratchTemp(const std::string& prefix = "scratch temp");

  /// The directory, empty when it could not be made.
  const std::string& path() const { return directory_.path(); }
  /// Writes each file with exactly its bytes, replacing one of that name; kDirectory makes
  /// a directory of that name.
  void write(const Files& files) const;
  /// Every entry of the directory by name, with its bytes (kDirectory for a directory).
  Files contents() const;

 private:
  TemporaryDirectory directory_;
  ScopedEnvironment temp_;
};

}  // namespace test_support
