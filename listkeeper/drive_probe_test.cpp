#include "drive_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "list_test_support.h"
#include "list_tools.h"

namespace listkeeper {
namespace {

using testing::FakeProbe;
using testing::ToolRun;

// The probe with the probe file that main hands down.
Text probedName(ToolRun& run) {
  return currentDriveListName(run.services, listFilesIn(run.services.environment("temp")).probeFile);
}

TEST(DriveListName, OnlyAnAsciiLetterIsADriveLetter) {
  const struct {
    Text probeLine;
    Text name;
  } cases[] = {
      {"C:\\Work", "Quor$5.C00"},
      {"d:\\x", "Quor$5.d00"},
      {"Z", "Quor$5.Z00"},
      {"/home/x", "Quor$5.00"},
      {"\\\\server\\share", "Quor$5.00"},
      {"&x", "Quor$5.00"},
      {"1:\\", "Quor$5.00"},
      {"\xC4:\\", "Quor$5.00"},
      {Text("\0x", 2), "Quor$5.00"},
      {"", "Quor$5.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(driveListName(c.probeLine), c.name) << c.probeLine;
}

// The probe's first line names the list when this run's command made the probe file; the
// probe file is gone afterwards, whatever was in it.
TEST(CurrentDriveListName, NameFromTheProbeFile) {
  const struct {
    const char* what;
    FakeProbe probe;
    Text name;
  } cases[] = {
      {"a drive letter", {"C:\\Work", 0}, "Quor$5.C00"},
      {"a lower-case drive letter", {"d:\\x", 0}, "Quor$5.d00"},
      {"the first of two lines", {"E:\\a\r\nF:\\b", 0}, "Quor$5.E00"},
      {"a POSIX path", {"/home/x", 0}, "Quor$5.00"},
      {"an empty line", {"", 0}, "Quor$5.00"},
      {"no probe file", {std::nullopt, 1}, "Quor$5.00"},
      {"a probe file the command failed to replace", {"C:\\Planted", 1}, "Quor$5.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run(c.probe);
    ASSERT_FALSE(run.temp.path().empty());
    EXPECT_EQ(probedName(run), c.name);
    EXPECT_EQ(run.runner.commands, std::vector<Text>{file_names::probeCommand()});
    EXPECT_TRUE(run.temp.contents().empty());
  }
}

// The real interpreter's cd writes the current directory: on POSIX a path without a drive
// letter, which names the active list; on Windows a path that begins with the drive letter.
TEST(CurrentDriveListName, RealInterpreterNamesTheCurrentDrivesList) {
  ToolRun run;
  ASSERT_FALSE(run.temp.path().empty());
  EXPECT_EQ(probedName(run), driveListName(std::filesystem::current_path().string()));
  EXPECT_TRUE(run.temp.contents().empty());
  EXPECT_EQ(run.services.lastError(), 0) << "the probe file was written, read and removed";
}

}  // namespace
}  // namespace listkeeper
