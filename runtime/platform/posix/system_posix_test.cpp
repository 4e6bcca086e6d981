// What the system services do with POSIX-only things: binary reading, permissions, FIFOs,
// symbolic links, /dev/full, and environment names that differ only in case.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "system_services.h"
#include "system_services_testing.h"
#include "test_support.h"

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

TEST_F(SystemServicesPosixTest, RefusedWritesAreInputOutputErrors) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  SystemServices s;
  s.openOutput("/dev/full", 1);
  ASSERT_EQ(s.lastError(), 0);
  s.writeLine(1, Text(20000, 'x'));  // more than the buffer: the stream must write now
  EXPECT_EQ(s.lastError(), 3);
  s.close(1);
  s.openOutput("/dev/full", 1);
  s.writeLine(1, "small");  // buffered; the refusal comes when it is closed
  EXPECT_EQ(s.lastError(), 0);
  s.close(1);
  EXPECT_EQ(s.lastError(), 3);
  EXPECT_TRUE(s.atEnd(1));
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

}  // namespace
