// What the system services do with Windows-only things: the data of an input file ends at a
// Ctrl-Z, as in the C run-time's text mode, and one environment variable whatever the case
// of its name.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "line_reader.h"
#include "replacement_file.h"
#include "system_platform.h"
#include "system_services.h"
#include "system_services_testing.h"
#include "test_support.h"

namespace {

using system_services_testing::LineCase;
using system_services_testing::Lines;
using SystemServicesWin32Test = system_services_testing::SystemServicesTest;
namespace fs = std::filesystem;

constexpr std::size_t kReadBuffer = LineReader::kDefaultCapacity;

// The lines of a file whose data ends at its first Ctrl-Z.
Lines textModeLines(const Text& file) {
  return line_reader_testing::linesByTheRules(file.substr(0, file.find('\x1A')));
}

// Text mode ends the data at Ctrl-Z; then the line rules apply as everywhere.
TEST_F(SystemServicesWin32Test, LineRulesOfTextModeReading) {
  const std::vector<LineCase> cases = {
      {"of CR CR LF only the CR before the LF goes", "D:\\a\\Foo\r\r\nb", {"D:\\a\\Foo\r", "b"}},
      {"Ctrl-Z ends the file", "\xE9\x1A\xFF\n", {"\xE9"}},
      {"Ctrl-Z after a whole line", "a\r\n\032b\r\n", {"a"}},
      {"Ctrl-Z first", "\032a\r\n", {}},
      {"a byte-order mark, then the text up to Ctrl-Z", "\xEF\xBB\xBF" "a\r\n\032b\r\n", {"a"}},
      {"a CR before Ctrl-Z is the data's last byte", "a\r\032b\r\n", {"a"}},
      {"CR CR at the end", "a\r\r", {"a\r"}},
  };
  expectLineRules(cases);
}

// The file is read in blocks of the read buffer's size: a CR at the end of one block keeps or
// loses its place by the first byte of the next, and a Ctrl-Z ends the data in any block.
TEST_F(SystemServicesWin32Test, TextModeAcrossTheReadBuffer) {
  const Text full(kReadBuffer - 1, 'x');  // the next byte is the block's last
  const std::vector<LineCase> cases = {
      {"CR LF split", full + "\r\ny\r\n", {full, "y"}},
      {"CR CR LF split after the first CR", full.substr(1) + "\r\r\ny", {full.substr(1) + "\r", "y"}},
      {"CR CR LF split after the second CR", full + "\r\r\ny", {full + "\r", "y"}},
      {"a lone CR at the block's end", full + "\ry\r\n", {full + "\ry"}},
      {"a CR at the block's end before Ctrl-Z", full + "\r\032y\r\n", {full}},
      {"a CR as the file's last byte at the block's end", full + "\r", {full}},
      {"a CR as the file's last byte just past the block", full + "y\r", {full + "y"}},
      {"Ctrl-Z in the second block", full + "\r\n" + full + "\r\n\032y\r\n", {full, full}},
      {"CR bytes over three blocks", Text(3 * kReadBuffer, '\r') + "\n", {Text(3 * kReadBuffer - 1, '\r')}},
  };
  expectLineRules(cases);
  std::vector<LineCase> crLfLines = {{"CR LF lines over two blocks", "", {}}};
  for (std::size_t i = 0; i < kReadBuffer; ++i) {
    crLfLines[0].bytes += "\r\n";
    crLfLines[0].expected.emplace_back();
  }
  expectLineRules(crLfLines);
}

TEST_F(SystemServicesWin32Test, ReadingGivesTheTextModeLinesOnRandomBytes) {
  std::mt19937 rng(7);
  const Text alphabet("ab\r\n\r\r\\", 7);
  for (int round = 0; round < 24; ++round) {
    const std::size_t size = (round % 3) * kReadBuffer + rng() % 300;
    Text bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(alphabet[rng() % alphabet.size()]);
    if (round % 4 == 3) bytes.insert(rng() % (bytes.size() + 1), 1, '\x1A');
    const Lines expected = textModeLines(bytes);
    const Text file = write("random", bytes);
    SystemServices s;
    s.openInput(file, 1);
    ASSERT_EQ(readAll(s, 1), expected) << round;
    s.close(1);
    s.openInput(file, 1);
    ASSERT_EQ(scanAll(s, 1), expected) << round;
    s.close(1);
  }
}

// The size at open counts bytes of the file, CR bytes included.
TEST_F(SystemServicesWin32Test, AFileThatGrowsEndsAtItsSizeAtOpen) {
  const Text file = path("grows");
  for (bool scan : {false, true}) {
    Text atOpen;
    Lines expected;
    for (int i = 0; i < 30000; ++i) {  // 150000 bytes
      atOpen += "\r\r\nd\n";
      expected.insert(expected.end(), {"\r", "d"});
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << atOpen;
    SystemServices s;
    s.openInput(file, 1);
    std::ofstream(file, std::ios::binary | std::ios::app) << Text(70000, '\n');
    EXPECT_EQ(scan ? scanAll(s, 1) : readAll(s, 1), expected) << (scan ? "scanned" : "read");
  }
}

TEST(SystemServicesWin32Environment, NamesDifferingInCaseAreOneVariable) {
  SystemServices s;
  test_support::setEnvironment("DIRPICK_TEST_VALUE", "/some where");
  test_support::setEnvironment("dirpick_test_value", "lower");
  EXPECT_EQ(s.environment("dirpick_test_value"), "lower");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "lower");
  test_support::unsetEnvironment("dirpick_test_value");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "");
}

// A jump script with the read-only attribute is refused as the C run-time's open for writing
// refuses it, and stays as it was; one with other attributes is replaced and keeps them.
TEST_F(SystemServicesWin32Test, AttributesOfTheFilesWritten) {
  const struct {
    const char* what;
    DWORD attributes;
    bool written;
  } cases[] = {
      {"a plain file", FILE_ATTRIBUTE_ARCHIVE, true},
      {"a hidden file", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, true},
      {"a read-only file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Text file = write("Quor$5.bat", "old");
    ASSERT_NE(SetFileAttributesA(file.c_str(), c.attributes), 0);
    SystemServices s;
    s.openOutput(file, 1);
    EXPECT_EQ(s.lastError(), c.written ? 0 : 2);
    s.writeLine(1, "@echo off");
    s.close(1);
    EXPECT_EQ(contents(file), c.written ? Text("@echo off\r\n") : Text("old"));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), c.attributes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The file being written lies beside the target under its temporary name; commit puts it in
// the target's place, abandoning it leaves nothing.
TEST_F(SystemServicesWin32Test, TheFileBeingWrittenLiesBesideTheTarget) {
  const Text target = write("Quor$5.00", "old\r\n");
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "abandoned");
    ReplacementFile file;
    ASSERT_EQ(file.open(target, {}), 0);
    std::fputs("new\r\n", file.stream());
    std::fflush(file.stream());
    const auto during = entries();
    ASSERT_EQ(during.size(), 2u);
    if (committed) {
      EXPECT_EQ(file.commit(), 0);
    } else {
      file.abandon();
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"Quor$5.00"});
    EXPECT_EQ(contents(target), committed ? Text("new\r\n") : Text("old\r\n"));
  }
}

// A process ended by force while it writes (TerminateProcess, as a closed console or the task
// manager ends one) leaves the target as it was and no temporary file.
TEST_F(SystemServicesWin32Test, AForcedEndMidWriteLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test afresh, in a scratch directory of its own: it writes where the
  // variable, set by the parent, says.
  constexpr const char* kDirectoryVariable = "DIRPICK_TEST_FORCED_END_DIR";
  if (std::getenv(kDirectoryVariable) == nullptr) {
    test_support::setEnvironment(kDirectoryVariable, dir_.string());
  } else {
    fs::remove_all(dir_);  // the child's own, which its forced end would leave behind
  }
  const Text target = Text(std::getenv(kDirectoryVariable)) + "\\Quor$5.00";
  write("Quor$5.00", "old\r\n");
  EXPECT_EXIT(
      {
        ReplacementFile file;
        if (file.open(target, {}) == 0) {
          std::fputs("new\r\n", file.stream());
          std::fflush(file.stream());
          TerminateProcess(GetCurrentProcess(), 7);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(7), "");
  test_support::unsetEnvironment(kDirectoryVariable);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(contents(target), Text("old\r\n"));
}

// A probe file counts as the user's own only when it is a regular file of one name; its owner
// is the user or the token's default owner (another owner is tried under Wine, whose files
// of another POSIX user have another owner).
TEST_F(SystemServicesWin32Test, OwnFilesAreRegularFilesOfOneName) {
  const Text own = write("own.dat", "C:\\\r\n");
  const Text linked = write("linked.dat", "C:\\\r\n");
  ASSERT_NE(CreateHardLinkA(path("second.dat").c_str(), linked.c_str(), nullptr), 0);
  for (const auto& [file, expected] : {std::pair{own, true}, std::pair{linked, false}}) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr) << file;
    EXPECT_EQ(platform::isOwnFile(stream), expected) << file;
    std::fclose(stream);
  }
}

// The files named for removal at a console event go when the handler runs, until they are
// kept again.
TEST_F(SystemServicesWin32Test, FilesNamedForRemovalAtAConsoleEvent) {
  const Text removed = write("Dovazuzi.dat", "C:\\\r\n");
  const Text kept = write("kept.dat", "C:\\\r\n");
  int removedSlot = platform::removeAtFatalSignal(removed);
  int keptSlot = platform::removeAtFatalSignal(kept);
  ASSERT_GE(removedSlot, 0);
  ASSERT_GE(keptSlot, 0);
  platform::keepAtFatalSignal(keptSlot);
  EXPECT_EQ(keptSlot, -1);
  platform::removePendingFiles();
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::exists(kept));
  platform::keepAtFatalSignal(removedSlot);
}

}  // namespace
