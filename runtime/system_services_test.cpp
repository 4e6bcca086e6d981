/*
 * Exercises SystemServices on real files in the fixture's scratch directory, and its argument,
 * environment, command and exit services beside them. The tests make their own SystemServices
 * objects, so file slots and the error number start fresh. A file test opens a path under a
 * number, reads or writes through that number and closes it, and an output file reaches its target
 * at the close. The error number is checked right after a call because the next file operation
 * overwrites it: 1 is an invalid request, 2 not found, 3 an input/output error, 8 no privilege.
 */
#include "system_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "system_services_testing.h"
#include "test_support.h"

namespace {

using system_services_testing::Lines;
using system_services_testing::SystemServicesTest;
namespace fs = std::filesystem;

TEST_F(SystemServicesTest, LongLinesArriveWhole) {
  for (std::size_t size : {std::size_t{511}, std::size_t{512}, std::size_t{2000}, std::size_t{1000000}}) {
    Text longLine;
    // The letters repeat with period 26, so a piece lost or delivered twice changes the line and
    // fails the comparison.
    for (std::size_t i = 0; i < size; ++i) longLine.push_back(static_cast<char>('a' + i % 26));
    longLine[size / 2] = '\r';  // a lone CR inside stays
    const Text file = write("long", longLine + "\r\nnext\r\n");
    SystemServices s;
    s.openInput(file, 1);
    EXPECT_EQ(readAll(s, 1), (Lines{longLine, "next"})) << size;
    s.close(1);
    for (const bool askForWholeLines : {false, true}) {
      s.openInput(file, 1);
      EXPECT_EQ(scanAll(s, 1, askForWholeLines), (Lines{longLine, "next"})) << size;
      s.close(1);
    }
  }
}

TEST_F(SystemServicesTest, BlockScanGivesTheLinesOfTheReadLoopOnRandomBytes) {
  // The fixed seed gives the same bytes on each run, so a failing round number can be reproduced.
  std::mt19937 rng(42);
  // The length 9 is needed because the NUL would otherwise end the text. CR and LF appear twice
  // each, which makes line ends and lone CRs frequent.
  const Text alphabet("ab\r\n\r\n\\\0\xFF", 9);
  for (int round = 0; round < 40; ++round) {
    // Sizes around the read buffer, so lines and CR LF pairs straddle its edges.
    const std::size_t size = (round % 4) * 131072 + rng() % 300;
    Text bytes;
    const int lineLength = 1 + static_cast<int>(rng() % 200);
    for (std::size_t i = 0; i < size; ++i) {
      // A byte is forced to LF with a chance of 1 in lineLength, and is otherwise drawn from the
      // alphabet. A lineLength of 1 makes the whole file LFs, that is, empty lines.
      bytes.push_back(rng() % static_cast<unsigned>(lineLength) == 0 ? '\n' : alphabet[rng() % alphabet.size()]);
    }
    const Text file = write("random", bytes);
    SystemServices s;
    s.openInput(file, 1);
    // The read loop's result is the reference. It leaves the file at its end, so the file is
    // closed and opened again before the block scan.
    const Lines expected = readAll(s, 1);
    s.close(1);
    s.openInput(file, 1);
    ASSERT_EQ(scanAll(s, 1), expected) << round;
  }
}

TEST_F(SystemServicesTest, FileNumbersWithoutAnOpenFile) {
  const Text file = write("f", "x\n");
  for (int number : {0, 255, -1, 2}) {
    SystemServices s;
    // 0, 255 and -1 lie outside 1 to 254, so opens on them must fail. 2 is a valid number with
    // nothing open, and an open there would succeed, so it goes straight to the operations below.
    if (number != 2) {
      s.openInput(file, number);
      EXPECT_EQ(s.lastError(), 1) << number;
      s.openOutput(path("out"), number);
      EXPECT_EQ(s.lastError(), 1) << number;
      EXPECT_FALSE(fs::exists(path("out"))) << number;
    }
    EXPECT_TRUE(s.atEnd(number));
    Text line = "unchanged";
    s.readLine(number, line);
    EXPECT_EQ(line, "unchanged");
    EXPECT_EQ(s.lastError(), 1);
    // Cleared so that the 1 checked next must come from writeLine and is not left over from
    // readLine.
    s.clearError();
    s.writeLine(number, "x");
    EXPECT_EQ(s.lastError(), 1);
    s.clearError();
    s.close(number);
    EXPECT_EQ(s.lastError(), 1);
  }
  SystemServices s;
  s.openInput(file, 254);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(readAll(s, 254), Lines{"x"});
}

TEST_F(SystemServicesTest, FailedOpensLeaveTheSlotFree) {
  SystemServices s;
  const Text missingFile = path("missing");
  const Text inMissingDir = path("nodir") + "/file";
  // A missing file, a missing directory, a directory, an empty path and a name with a NUL all
  // report 2. The NUL is refused before the platform sees the path, since it would cut the name
  // short.
  for (const Text& bad : {missingFile, inMissingDir, Text(dir_.string()), Text(""), path("f") + Text("\0x", 2)}) {
    s.openInput(bad, 1);
    EXPECT_EQ(s.lastError(), 2) << bad;
    EXPECT_TRUE(s.atEnd(1));
    Text line = "unchanged";
    s.readLine(1, line);
    EXPECT_EQ(line, "unchanged");
    // 1, not 2: the failed open left no file in the slot, so the read itself is the invalid
    // request.
    EXPECT_EQ(s.lastError(), 1);
    s.close(1);
    EXPECT_EQ(s.lastError(), 1);
  }
  s.openOutput(inMissingDir, 1);
  EXPECT_EQ(s.lastError(), 2);
  s.openInput(write("f", "ok"), 1);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(readAll(s, 1), Lines{"ok"});
}

TEST_F(SystemServicesTest, SecondOpenOnANumberInUse) {
  SystemServices s;
  s.openInput(write("first", "one\ntwo\n"), 1);
  Text line;
  // One line is read first, so the check below shows that the refused opens kept the reading
  // position as well as the file.
  s.readLine(1, line);
  s.openInput(write("second", "other\n"), 1);
  EXPECT_EQ(s.lastError(), 1);
  s.openOutput(path("third"), 1);
  EXPECT_EQ(s.lastError(), 1);
  EXPECT_FALSE(fs::exists(path("third")));
  EXPECT_EQ(readAll(s, 1), Lines{"two"});
  s.close(1);
  EXPECT_EQ(s.lastError(), 0);
}

TEST_F(SystemServicesTest, EmptyFileIsAtEndAtOnce) {
  SystemServices s;
  s.openInput(write("empty", ""), 1);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_TRUE(s.atEnd(1));
}

TEST_F(SystemServicesTest, BackslashesInPathsAreSeparators) {
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "f", std::ios::binary) << "x\r\n";
  SystemServices s;
  s.openInput(dir_.string() + "\\sub\\f", 1);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(readAll(s, 1), Lines{"x"});
  s.close(1);
  s.removeFile(dir_.string() + "\\sub\\f");
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "f"));
}

TEST_F(SystemServicesTest, WrittenLinesEndWithCrLf) {
  const Text file = write("out", "old content that must go");
  SystemServices s;
  s.openOutput(file, 1);
  EXPECT_EQ(s.lastError(), 0);
  // An output file is not at its end, unlike a number without an open file.
  EXPECT_FALSE(s.atEnd(1));
  EXPECT_EQ(contents(file), "old content that must go");  // replaced only when complete
  s.writeLine(1, "x");
  EXPECT_EQ(s.lastError(), 0);
  s.writeLine(1, "");
  s.writeLine(1, Text("\0\xFF\n", 3));
  Text line = "kept";
  s.readLine(1, line);  // nothing to read from an output file
  EXPECT_EQ(line, "");
  EXPECT_EQ(scanAll(s, 1), Lines{});  // nor to scan
  s.close(1);
  EXPECT_EQ(s.lastError(), 0);
  // Ten bytes: x CR LF, then CR LF for the empty line, then NUL, FF, LF and CR LF. The LF inside
  // the text goes out as it is, without a CR added.
  EXPECT_EQ(contents(file), Text("x\r\n\r\n\0\xFF\n\r\n", 10));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary
}

TEST_F(SystemServicesTest, RemoveFile) {
  SystemServices s;
  const Text file = write("doomed", "x");
  s.removeFile(file);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_FALSE(fs::exists(file));
  s.removeFile(file);
  EXPECT_EQ(s.lastError(), 2);
  s.removeFile("");
  EXPECT_EQ(s.lastError(), 0);
  fs::create_directory(dir_ / "adir");
  s.removeFile(path("adir"));
  // removeErrorNumber gives 3 for EACCES alone, so the platform's removeFile has to report a
  // directory as EACCES; EISDIR would come out as 1.
  EXPECT_EQ(s.lastError(), 3);
  EXPECT_TRUE(fs::is_directory(dir_ / "adir"));
}

TEST(SystemServicesErrors, RemoveErrorNumbers) {
  const std::vector<std::pair<int, int>> table = {
      {0, 0}, {ENOENT, 2}, {EACCES, 3}, {EPERM, 8}, {EBUSY, 1}, {EROFS, 1}, {EISDIR, 1}};
  for (const auto& [platformError, number] : table) {
    EXPECT_EQ(SystemServices::removeErrorNumber(platformError), number) << platformError;
  }
}

// Arguments are joined by one blank even when empty, so two empty ones give a single blank. The
// joining loses the boundaries: the one argument "a b" and the two arguments a and b give the same
// tail.
TEST(SystemServicesArguments, CommandTail) {
  const std::vector<std::pair<std::vector<Text>, Text>> cases = {
      {{}, ""},
      {{"a", "b"}, "a b"},
      {{"new", "proj"}, "new proj"},
      {{"a b"}, "a b"},
      {{"", "x"}, " x"},
      {{"x", ""}, "x "},
      {{"", ""}, " "},
      {{"*.txt", "\xE9"}, "*.txt \xE9"},
  };
  for (const auto& [arguments, tail] : cases) {
    SystemServices s;
    s.setArguments(arguments);
    EXPECT_EQ(s.commandTail(), tail);
  }
  SystemServices fresh;
  EXPECT_EQ(fresh.commandTail(), "");
}

TEST(SystemServicesEnvironment, NamesAreFoundWithoutRegardToCase) {
  SystemServices s;
  test_support::setEnvironment("DIRPICK_TEST_VALUE", "/some where");
  EXPECT_EQ(s.environment("dirpick_test_value"), "/some where");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "/some where");
  EXPECT_EQ(s.environment("Dirpick_Test_Value"), "/some where");
  test_support::unsetEnvironment("DIRPICK_TEST_VALUE");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "");  // looked up afresh, nothing cached
  EXPECT_EQ(s.environment(""), "");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE=x"), "");
  {
    test_support::ScopedEnvironment temp("TEMP", "/tmp/t");
    EXPECT_EQ(s.environment("temp"), "/tmp/t");
  }
  test_support::setEnvironment("DIRPICK_TEST_EMPTY", "");
  // A variable set to nothing and one not set both read as empty, so callers cannot tell them
  // apart here.
  EXPECT_EQ(s.environment("dirpick_test_empty"), "");
  test_support::unsetEnvironment("DIRPICK_TEST_EMPTY");
}

TEST(SystemServicesCommands, EmptyCommandLineRunsNothing) {
  SystemServices s;
  // Leaves error 2 on purpose as a mark: the final check finds it unchanged if the calls in
  // between do not touch the error number.
  s.removeFile("/nonexistent/dirpick/x");
  ASSERT_EQ(s.lastError(), 2);
  EXPECT_EQ(s.runCommand(""), -1);
  // Operations outside the file operations leave the error number alone.
  EXPECT_TRUE(s.atEnd(1));
  (void)s.commandTail();
  (void)s.environment("temp");
  EXPECT_EQ(s.lastError(), 2);
}

TEST_F(SystemServicesTest, ExitProgramWritesWhatIsStillOpen) {
  // The statement may run in a fresh start of this program (always so on Windows), which
  // makes a scratch directory of its own: the first run's file reaches it through the
  // environment.
  const Text file = test_support::environmentValue("DIRPICK_TEST_EXIT_FILE").value_or(path("unclosed"));
  test_support::ScopedEnvironment target("DIRPICK_TEST_EXIT_FILE", file);
  // std::exit does not run the destructor of the local s, so the line reaches the target through
  // the closeAll inside exitProgram.
  EXPECT_EXIT(
      {
        std::error_code ignored;
        if (fs::path(file).parent_path() != dir_) fs::remove(dir_, ignored);  // the fresh start's own
        SystemServices s;
        s.openOutput(file, 1);
        s.writeLine(1, "last words");
        s.exitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(contents(file), "last words\r\n");
}

}  // namespace
