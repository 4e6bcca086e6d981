// What the system services do with POSIX-only things: binary reading, permissions, FIFOs,
// symbolic links, /dev/full, and environment names that differ only in case.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/posix/pending_temporaries.h"
#include "system_services.h"
#include "system_services_testing.h"
#include "test_support.h"

namespace {
// While not negative, the random source gives fixed bytes: call n fills with the byte 0x11 * n,
// so a test knows the temporary names that a write will try, and can plant them.
int g_fixedRandomCalls = -1;
}  // namespace

extern "C" int getentropy(void* buffer, size_t length) {
  if (g_fixedRandomCalls >= 0) {
    std::memset(buffer, 0x11 * g_fixedRandomCalls++, length);
    return 0;
  }
  using Real = int (*)(void*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getentropy"));
  return real(buffer, length);
}

namespace {

using system_services_testing::LineCase;
using SystemServicesPosixTest = system_services_testing::SystemServicesTest;
namespace fs = std::filesystem;

// Text mode is binary mode here: a CR goes only when an LF follows it, Ctrl-Z is a byte.
TEST_F(SystemServicesPosixTest, LineRulesOfBinaryReading) {
  const std::vector<LineCase> cases = {
      {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r", "b"}},
      {"high bytes and Ctrl-Z", "\xE9\x1A\xFF\n", {"\xE9\x1A\xFF"}},
  };
  expectLineRules(cases);
}

TEST_F(SystemServicesPosixTest, UnreadableFileIsNotFound) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const Text file = write("secret", "x\n");
  chmod(file.c_str(), 0);
  SystemServices s;
  s.openInput(file, 1);
  EXPECT_EQ(s.lastError(), 2);
  EXPECT_TRUE(s.atEnd(1));
}

TEST_F(SystemServicesPosixTest, FifoNeverMakesAnOpenWait) {
  const Text fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SystemServices s;
  s.openInput(fifo, 1);
  EXPECT_EQ(s.lastError(), 1);  // its size cannot be measured
  EXPECT_TRUE(s.atEnd(1));
  s.openOutput(fifo, 1);  // no reader
  EXPECT_EQ(s.lastError(), 2);
}

TEST_F(SystemServicesPosixTest, OutputNeverFollowsAPlantedLink) {
  const Text target = write("target", "precious");
  const Text link = path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  SystemServices s;
  s.openOutput(link, 1);
  EXPECT_EQ(s.lastError(), 2);
  s.writeLine(1, "x");
  EXPECT_EQ(s.lastError(), 1);
  EXPECT_EQ(contents(target), "precious");
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 2);
}

// A file size limit cuts the new file short, in a write or in the flush at close: the process
// is not ended by SIGXFSZ, the error number says 3, the older file stays as it was and no
// temporary file is left.
TEST_F(SystemServicesPosixTest, OutputCutShortLeavesTheOlderFile) {
  struct Case {
    const char* what;
    rlim_t limit;
    std::size_t lineSize;
    int lines;
    int writeError;  // of the last writeLine
  };
  const Case cases[] = {
      {"a write beyond the limit", 4096, 20000, 1, 3},
      {"buffered lines beyond the limit at close", 4096, 100, 50, 0},
      {"nothing may be written", 0, 10, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Text file = write("Quor$5.bat", "@echo off\r\ncd \"/the/older/choice\"\r\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      SystemServices s;
      s.openOutput(file, 1);
      if (s.lastError() != 0) _exit(20);
      for (int i = 0; i < c.lines; ++i) s.writeLine(1, Text(c.lineSize, 'x'));
      const int writeError = s.lastError();
      s.close(1);
      _exit(writeError == c.writeError ? s.lastError() : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3) << "20: the open failed, 21: wrong error number of the write";
    EXPECT_EQ(contents(file), "@echo off\r\ncd \"/the/older/choice\"\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1);
  }
}

// The jump script is never written into a device, a FIFO with a reader or another user's
// file at its name: the open is refused and the reader gets nothing.
TEST_F(SystemServicesPosixTest, OutputIntoWhatIsPlantedIsRefused) {
  const Text fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<Text> targets = {fifo};
  if (fs::exists("/dev/full")) targets.push_back("/dev/full");
  if (geteuid() == 0) {
    targets.push_back(write("theirs", "old"));
    ASSERT_EQ(chown(targets.back().c_str(), 65534, 65534), 0);
  }
  for (const Text& target : targets) {
    SCOPED_TRACE(target);
    SystemServices s;
    s.openOutput(target, 1);
    EXPECT_EQ(s.lastError(), 2);
    s.writeLine(1, "x");
    s.close(1);
  }
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  if (geteuid() == 0) {
    EXPECT_EQ(contents(path("theirs")), "old");
  }
}

// Names that differ only in case are one variable, as on Windows: every spelling gives the
// value of the lower-case one when it is set, else of the one set.
TEST(SystemServicesPosixEnvironment, EverySpellingGivesOneValue) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> set;
    const char* value;
  } cases[] = {
      {"lower and upper case set", {{"DIRPICK_TEST_VALUE", "/upper"}, {"dirpick_test_value", "/lower"}}, "/lower"},
      {"upper case only", {{"DIRPICK_TEST_VALUE", "/upper"}}, "/upper"},
      {"mixed case only", {{"Dirpick_Test_Value", "/mixed"}}, "/mixed"},
      {"mixed and lower case", {{"Dirpick_Test_Value", "/mixed"}, {"dirpick_test_value", "/lower"}}, "/lower"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.set) test_support::setEnvironment(name, value);
    SystemServices s;
    for (const char* spelling : {"dirpick_test_value", "DIRPICK_TEST_VALUE", "Dirpick_Test_Value", "dIRPICK_TEST_VALUE"}) {
      EXPECT_EQ(s.environment(spelling), c.value) << spelling;
    }
    for (const auto& [name, value] : c.set) test_support::unsetEnvironment(name);
  }
}

Text twoLines() { return "@echo off\r\ncd \"/new\"\r\n"; }

/// Writes the two lines of a jump script to path; gives the error number of the open and of
/// the close (0 0 on success).
std::pair<int, int> writeScript(const Text& path) {
  SystemServices s;
  s.openOutput(path, 1);
  const int opened = s.lastError();
  s.writeLine(1, "@echo off");
  s.writeLine(1, "cd \"/new\"");
  s.close(1);
  return {opened, s.lastError()};
}

// While it lives, files are written under their temporary names from the start, as on a file
// system without unnamed files (named false: the ordinary way).
class NamedFromTheStart {
 public:
  explicit NamedFromTheStart(bool named) { platform::refuseUnnamedFiles(named); }
  ~NamedFromTheStart() { platform::refuseUnnamedFiles(false); }
  NamedFromTheStart(const NamedFromTheStart&) = delete;
  NamedFromTheStart& operator=(const NamedFromTheStart&) = delete;
};

bool unnamedFilesIn(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_WRONLY | O_TMPFILE, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Until the commit, the directory holds no new name where the file system has unnamed files,
// so a process killed by SIGKILL in the middle of the write leaves nothing; written under its
// temporary name from the start, the file is there meanwhile. Either way the commit gives the
// whole file and leaves no other name.
TEST_F(SystemServicesPosixTest, NothingIsNamedBeforeTheCommit) {
  const bool unnamed = unnamedFilesIn(dir_);
  if (!unnamed) std::cerr << "the scratch directory's file system has no unnamed files\n";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named from the start" : "unnamed");
    const NamedFromTheStart way(named);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const Text file = write("Quor$5.bat", "old");
    const std::size_t whileWritten = named || !unnamed ? 2 : 1;
    {
      SystemServices s;
      s.openOutput(file, 1);
      s.writeLine(1, Text(100000, 'x'));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), whileWritten);
      s.close(1);
      EXPECT_EQ(s.lastError(), 0);
    }
    EXPECT_EQ(contents(file).size(), 100002u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    const Text again = write("Quor$5.bat", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SystemServices s;
      s.openOutput(again, 1);
      s.writeLine(1, Text(100000, 'x'));
      raise(SIGKILL);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(contents(again), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), whileWritten)
        << "SIGKILL leaves the temporary file only where it had a name";
  }
}

// A new jump script is private whatever the umask; a file replaced keeps its mode; a file
// without write permission is written only where the system lets this user write it (root).
TEST_F(SystemServicesPosixTest, ModesOfTheFilesWritten) {
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    int before;  // -1: no file
    bool written;
    mode_t after;
  } cases[] = {
      {"a new file", -1, true, 0600},
      {"a private file", 0600, true, 0600},
      {"a readable file", 0644, true, 0644},
      {"a write-protected file", 0444, root, 0444},
      {"a file of odd mode", 0751, true, 0751},
  };
  const mode_t oldMask = umask(0);
  for (const bool named : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (named ? ", named from the start" : ""));
    const NamedFromTheStart way(named);
    const Text file = path("Quor$5.bat");
    fs::remove(file);
    if (c.before >= 0) {
      write("Quor$5.bat", "old");
      ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    const auto [opened, closed] = writeScript(file);
    EXPECT_EQ(opened, c.written ? 0 : 2);
    EXPECT_EQ(contents(file), c.written ? twoLines() : Text("old"));
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
  umask(oldMask);
}

// Whatever another user planted under the temporary names a write tries is left as it was,
// never followed or replaced: the write takes the next free name.
TEST_F(SystemServicesPosixTest, PlantedTemporaryNamesAreNeitherFollowedNorClobbered) {
  const Text firstName = path(".Quor$5.bat.0000000000000000.tmp");
  const Text secondName = path(".Quor$5.bat.1111111111111111.tmp");
  const struct {
    const char* what;
    int planted;  // at the first name, or at the first two names
  } cases[] = {{"a file", 1}, {"a link to a file", 1}, {"a dangling link", 1}, {"a directory", 1},
               {"a file and a link", 2}};
  for (const bool named : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (named ? ", named from the start" : ""));
    const NamedFromTheStart way(named);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const Text victim = write("victim", "precious");
    const Text what = c.what;
    int planted = 0;
    if (what == "a file" || what == "a file and a link") planted += write(".Quor$5.bat.0000000000000000.tmp", "planted") != "";
    if (what == "a link to a file") planted += symlink(victim.c_str(), firstName.c_str()) == 0;
    if (what == "a dangling link") planted += symlink(path("nowhere").c_str(), firstName.c_str()) == 0;
    if (what == "a directory") planted += fs::create_directory(firstName);
    if (what == "a file and a link") planted += symlink(victim.c_str(), secondName.c_str()) == 0;
    ASSERT_EQ(planted, c.planted);
    const auto before = fs::symlink_status(firstName).type();
    g_fixedRandomCalls = 0;
    const auto [opened, closed] = writeScript(path("Quor$5.bat"));
    const int namesTried = g_fixedRandomCalls;
    g_fixedRandomCalls = -1;
    EXPECT_EQ(namesTried, c.planted + 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(contents(path("Quor$5.bat")), twoLines());
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_EQ(fs::symlink_status(firstName).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(contents(firstName), "planted");
    }
    EXPECT_FALSE(fs::exists(path("nowhere"))) << "a dangling link was followed";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2 + c.planted);
  }
}

// A backslash in TEMP's value is part of a directory's name: only the separators after the
// value become /, so the programs' files stay inside that directory.
TEST_F(SystemServicesPosixTest, ABackslashInTempIsPartOfTheName) {
  const Text odd = path("back\\slash");
  ASSERT_TRUE(fs::create_directory(odd));
  test_support::ScopedEnvironment temp("TEMP", odd);
  SystemServices s;
  const Text script = s.environment("temp") + "\\Quor$5.bat";
  EXPECT_EQ(writeScript(script), std::make_pair(0, 0));
  EXPECT_EQ(contents(odd + "/Quor$5.bat"), twoLines());
  s.openInput(script, 1);
  EXPECT_EQ(s.lastError(), 0);
  s.close(1);
  EXPECT_TRUE(s.exists(script));
  s.removeFile(script);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_FALSE(fs::exists(odd + "/Quor$5.bat"));
  EXPECT_FALSE(fs::exists(path("back"))) << "a path outside TEMP was used";
  // A path that does not begin with TEMP's value has every backslash as a separator.
  ASSERT_TRUE(fs::create_directory(path("back")));
  EXPECT_EQ(writeScript(path("back\\slash2")), std::make_pair(0, 0));
  EXPECT_TRUE(fs::exists(path("back/slash2")));
}

// Only a reported absence counts as no file: what cannot be read or looked into is there.
TEST_F(SystemServicesPosixTest, WhatExistsMeans) {
  write("file", "x");
  write("unreadable", "x");
  ASSERT_EQ(chmod(path("unreadable").c_str(), 0), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  ASSERT_TRUE(fs::create_directory(path("closed")));
  write("closed/inside", "x");
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"file", true},          {"unreadable", true},  {"dangling", true}, {"closed", true},
      {"missing", false},      {"missing/x", false},  {"file/x", false},
  };
  SystemServices s;
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(path("closed").c_str(), 0), 0);
  for (const auto& c : cases) EXPECT_EQ(s.exists(path(c.name)), c.exists) << c.name;
  // A directory that cannot be looked into hides whether its files are there: taken as there.
  EXPECT_TRUE(s.exists(path("closed/inside")));
  EXPECT_EQ(s.exists(path("closed/none")), root ? false : true);
  chmod(path("closed").c_str(), 0700);
}

// The user's own regular file of one name, and nothing else, counts as the user's own.
TEST_F(SystemServicesPosixTest, WhatIsTheUsersOwnFile) {
  const Text own = write("own", "x");
  const Text linked = write("linked", "x");
  ASSERT_EQ(link(linked.c_str(), path("second name").c_str()), 0);
  SystemServices s;
  const struct {
    Text path;
    bool own;
  } cases[] = {{own, true}, {linked, false}};
  for (const auto& c : cases) {
    s.openInput(c.path, 1);
    EXPECT_EQ(s.isOwnFile(1), c.own) << c.path;
    s.close(1);
  }
  EXPECT_FALSE(s.isOwnFile(1)) << "no open file";
  if (geteuid() == 0) {
    const Text theirs = write("theirs", "x");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    s.openInput(theirs, 1);
    EXPECT_FALSE(s.isOwnFile(1));
    s.close(1);
  }
}

// A fatal signal while the file is written removes the temporary file and then takes its
// course: the default action ends the process by the signal, a handler installed before runs,
// an ignored signal stays ignored and the write completes.
TEST_F(SystemServicesPosixTest, FatalSignalsWhileWritingLeaveNoTemporaryFile) {
  enum class Before { kDefault, kHandler, kIgnored };
  const struct {
    int sig;
    Before before;
  } cases[] = {
      {SIGINT, Before::kDefault},  {SIGTERM, Before::kDefault}, {SIGHUP, Before::kDefault},
      {SIGQUIT, Before::kDefault}, {SIGTERM, Before::kHandler}, {SIGHUP, Before::kIgnored},
  };
  for (const bool named : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig) + std::string(c.before == Before::kHandler ? ", a handler before"
                                                 : c.before == Before::kIgnored ? ", ignored" : "") +
                 (named ? ", named from the start" : ""));
    const NamedFromTheStart way(named);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const Text file = write("Quor$5.bat", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.before == Before::kHandler) signal(c.sig, [](int) { _exit(42); });
      if (c.before == Before::kIgnored) signal(c.sig, SIG_IGN);
      // No core file for SIGQUIT.
      const struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      SystemServices s;
      s.openOutput(file, 1);
      s.writeLine(1, Text(100000, 'x'));
      raise(c.sig);
      s.close(1);
      _exit(s.lastError() == 0 ? 0 : 43);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    switch (c.before) {
      case Before::kDefault:
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(contents(file), "old");
        break;
      case Before::kHandler:
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 42);
        EXPECT_EQ(contents(file), "old");
        break;
      case Before::kIgnored:
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(contents(file).size(), 100002u);
        break;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

}  // namespace
