#include "drive_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "list_steps.h"
#include "list_test_services.h"

namespace listkeeper {
namespace {

using testing::RecordingServices;
using testing::TempDirectory;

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

TEST(CurrentDriveListName, RunsItsStepsInOrder) {
  RecordingServices services;
  services.temp = "/t";
  services.probeLine = "C:\\Work";
  EXPECT_EQ(steps::currentDriveListName(services), "Quor$5.C00");
  const std::vector<Text> expected = {
      "runCommand cd > \"%temp%\\Dovazuzi.dat\"",
      "environment temp",
      "openInput /t\\Dovazuzi.dat 1",
      "isOwnFile 1",
      "readLine 1",
      "close 1",
      "environment temp",
      "removeFile /t\\Dovazuzi.dat",
  };
  EXPECT_EQ(services.log, expected);
  EXPECT_TRUE(services.files.empty());
}

// The interpreter writes the chosen probe (or nothing); the first line's first character
// names the list, and the removal is attempted in every run.
TEST(CurrentDriveListName, NameFromTheProbeFile) {
  const struct {
    std::optional<Text> temp;
    std::optional<Text> probeLine;
    Text name;
  } cases[] = {
      {"/t", "C:\\Work", "Quor$5.C00"},
      {"/t", "d:\\x", "Quor$5.d00"},
      {"/t", "E:\\a\r\nF:\\b", "Quor$5.E00"},
      {"/t", "/home/x", "Quor$5.00"},
      {"/t", "\\\\server\\share", "Quor$5.00"},
      {"/t", "&x", "Quor$5.00"},
      {"/t", "", "Quor$5.00"},
      {"/t", std::nullopt, "Quor$5.00"},
      {std::nullopt, std::nullopt, "Quor$5.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probeLine.value_or("(no probe file)") + " in " + c.temp.value_or("(TEMP unset)"));
    RecordingServices services;
    services.temp = c.temp;
    services.probeLine = c.probeLine;
    EXPECT_EQ(steps::currentDriveListName(services), c.name);
    EXPECT_EQ(services.log.back(), "removeFile " + c.temp.value_or("") + "\\Dovazuzi.dat");
    EXPECT_TRUE(services.files.empty());
  }
}

// A probe file that this run's command did not make names no drive: the command failed (it
// could not replace a file that another user planted), or the file is another user's.
TEST(CurrentDriveListName, OnlyTheRunsOwnProbeFileCounts) {
  const struct {
    const char* what;
    int status;
    bool foreign;
    Text name;
  } cases[] = {
      {"made by this run", 0, false, "Quor$5.C00"},
      {"the command failed", 1, false, "Quor$5.00"},
      {"another user's file", 0, true, "Quor$5.00"},
      {"another user's file, the command failed", 1, true, "Quor$5.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingServices services;
    services.temp = "/t";
    services.probeLine = "C:\\Work";
    services.probeStatus = c.status;
    if (c.foreign) services.foreign.insert("/t\\Dovazuzi.dat");
    EXPECT_EQ(steps::currentDriveListName(services), c.name);
    EXPECT_EQ(services.log.back(), "removeFile /t\\Dovazuzi.dat");
  }
}

// The real interpreter's cd writes the current directory: on POSIX a path without a drive
// letter, which names the active list; on Windows a path that begins with the drive letter.
TEST(CurrentDriveListName, RealInterpreterNamesTheCurrentDrivesList) {
  TempDirectory temp;
  ASSERT_FALSE(temp.path.empty());
  SystemServices services;
  EXPECT_EQ(currentDriveListName(services), driveListName(std::filesystem::current_path().string()));
  EXPECT_TRUE(temp.contents().empty());
  EXPECT_EQ(services.lastError(), 0) << "the probe file was written, read and removed";
}

}  // namespace
}  // namespace listkeeper
