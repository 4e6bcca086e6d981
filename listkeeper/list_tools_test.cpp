#include "list_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "list_steps.h"
#include "list_test_services.h"

namespace listkeeper {
namespace {

using testing::ChosenProbe;
using testing::Files;
using testing::RecordingServices;
using testing::TempDirectory;

enum class Tool { kLoad, kStore };

template <class Services>
void runTool(Tool tool, Services& services) {
  if (tool == Tool::kLoad) {
    steps::loadList(services);
  } else {
    steps::storeList(services);
  }
}

TEST(ListTools, CommandLinesQuoteEveryPath) {
  EXPECT_EQ(loadCommand("Quor$5.C00"), "copy /y \"%temp%\\Quor$5.C00\" \"%TEMP%\\Quor$5.00\" > nul");
  EXPECT_EQ(storeCommand("Quor$5.C00"), "copy /y \"%temp%\\Quor$5.00\" \"%temp%\\Quor$5.C00\" > nul");
}

// What each tool does after the probe: the paths it builds (TEMP unset gives paths from the
// root, which only this model sees), the error number taken before the close, and the one
// removal or copy command.
TEST(ListTools, StepsAfterTheProbe) {
  const struct {
    const char* what;
    Tool tool;
    std::optional<Text> temp;
    Files files;
    std::vector<Text> steps;
    std::set<Text> unreadable = {};
  } cases[] = {
      {"load with a saved list", Tool::kLoad, "/t", {{"/t\\Quor$5.C00", ""}},
       {"environment temp", "openInput /t\\Quor$5.C00 1", "lastError", "close 1",
        "runCommand copy /y \"%temp%\\Quor$5.C00\" \"%TEMP%\\Quor$5.00\" > nul"}},
      {"load without a saved list", Tool::kLoad, "/t", {{"/t\\Quor$5.00", ""}},
       {"environment temp", "openInput /t\\Quor$5.C00 1", "lastError", "close 1", "exists /t\\Quor$5.C00",
        "environment temp", "removeFile /t\\Quor$5.00"}},
      {"load with a saved list that cannot be read", Tool::kLoad, "/t", {{"/t\\Quor$5.00", ""}},
       {"environment temp", "openInput /t\\Quor$5.C00 1", "lastError", "close 1", "exists /t\\Quor$5.C00"},
       {"/t\\Quor$5.C00"}},
      {"load, TEMP unset", Tool::kLoad, std::nullopt, {},
       {"environment temp", "openInput \\Quor$5.00 1", "lastError", "close 1", "exists \\Quor$5.00",
        "environment temp", "removeFile \\Quor$5.00"}},
      {"load, TEMP unset, an active list at the root", Tool::kLoad, std::nullopt, {{"\\Quor$5.00", ""}},
       {"environment temp", "openInput \\Quor$5.00 1", "lastError", "close 1",
        "runCommand copy /y \"%temp%\\Quor$5.00\" \"%TEMP%\\Quor$5.00\" > nul"}},
      {"store with an active list", Tool::kStore, "/t", {{"/t\\Quor$5.00", ""}},
       {"environment temp", "openInput /t\\Quor$5.00 1", "lastError", "close 1",
        "runCommand copy /y \"%temp%\\Quor$5.00\" \"%temp%\\Quor$5.C00\" > nul"}},
      {"store without an active list", Tool::kStore, "/t", {{"/t\\Quor$5.C00", ""}},
       {"environment temp", "openInput /t\\Quor$5.00 1", "lastError", "close 1"}},
      {"store, TEMP unset", Tool::kStore, std::nullopt, {},
       {"environment temp", "openInput \\Quor$5.00 1", "lastError", "close 1"}},
      {"store, TEMP unset, an active list at the root", Tool::kStore, std::nullopt, {{"\\Quor$5.00", ""}},
       {"environment temp", "openInput \\Quor$5.00 1", "lastError", "close 1",
        "runCommand copy /y \"%temp%\\Quor$5.00\" \"%temp%\\Quor$5.00\" > nul"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingServices services;
    services.temp = c.temp;
    services.probeLine = "C:\\Work";
    services.files = c.files;
    services.unreadable = c.unreadable;
    runTool(c.tool, services);
    const auto probeEnd = std::find(services.log.begin(), services.log.end(),
                                    "removeFile " + c.temp.value_or("") + "\\Dovazuzi.dat");
    ASSERT_NE(probeEnd, services.log.end());
    EXPECT_EQ(std::vector<Text>(probeEnd + 1, services.log.end()), c.steps);
  }
}

// Every way of both tools with the real services and interpreter in a TEMP directory whose
// path has a blank; only the probe line is chosen, so each case runs alike on every platform
// ("/home/x", as the interpreter's cd writes it on POSIX, has no drive letter).
TEST(ListTools, EveryWayWithTheRealInterpreter) {
  const Text kProbe = "cd > \"%temp%\\Dovazuzi.dat\"";
  const struct {
    const char* what;
    Tool tool;
    std::optional<Text> probeLine;
    Files before;
    Files after;
    std::vector<Text> commands;
  } cases[] = {
      {"load copies the saved list over the active list", Tool::kLoad, "C:\\Work",
       {{"Quor$5.C00", "C:\\A\r\n"}, {"Quor$5.00", "C:\\Old\r\nC:\\Older\r\n"}},
       {{"Quor$5.C00", "C:\\A\r\n"}, {"Quor$5.00", "C:\\A\r\n"}}, {kProbe, loadCommand("Quor$5.C00")}},
      {"load makes the active list", Tool::kLoad, "d:\\x", {{"Quor$5.d00", "d:\\x\r\n"}},
       {{"Quor$5.d00", "d:\\x\r\n"}, {"Quor$5.00", "d:\\x\r\n"}}, {kProbe, loadCommand("Quor$5.d00")}},
      {"load copies an empty saved list", Tool::kLoad, "C:\\", {{"Quor$5.C00", ""}, {"Quor$5.00", "old"}},
       {{"Quor$5.C00", ""}, {"Quor$5.00", ""}}, {kProbe, loadCommand("Quor$5.C00")}},
      {"load without a saved list removes the active list", Tool::kLoad, "C:\\",
       {{"Quor$5.00", "old"}, {"Quor$5.D00", "other drive"}}, {{"Quor$5.D00", "other drive"}}, {kProbe}},
      {"load without any list is quiet", Tool::kLoad, "C:\\", {}, {}, {kProbe}},
      {"load with no drive letter keeps the active list", Tool::kLoad, "/home/x", {{"Quor$5.00", "keep\r\n"}},
       {{"Quor$5.00", "keep\r\n"}}, {kProbe, loadCommand("Quor$5.00")}},
      {"load with no drive letter and no active list", Tool::kLoad, "/home/x", {}, {}, {kProbe}},
      {"store replaces an older drive list", Tool::kStore, "C:\\Work",
       {{"Quor$5.00", "new\r\n"}, {"Quor$5.C00", "older and longer\r\n"}},
       {{"Quor$5.00", "new\r\n"}, {"Quor$5.C00", "new\r\n"}}, {kProbe, storeCommand("Quor$5.C00")}},
      {"store makes the drive list", Tool::kStore, "e:\\", {{"Quor$5.00", "a"}},
       {{"Quor$5.00", "a"}, {"Quor$5.e00", "a"}}, {kProbe, storeCommand("Quor$5.e00")}},
      {"store copies an empty active list", Tool::kStore, "C:\\", {{"Quor$5.00", ""}, {"Quor$5.C00", "old"}},
       {{"Quor$5.00", ""}, {"Quor$5.C00", ""}}, {kProbe, storeCommand("Quor$5.C00")}},
      {"store without an active list changes nothing", Tool::kStore, "C:\\", {{"Quor$5.C00", "old"}},
       {{"Quor$5.C00", "old"}}, {kProbe}},
      {"store with no drive letter keeps the active list", Tool::kStore, "/home/x",
       {{"Quor$5.00", "keep\r\n"}}, {{"Quor$5.00", "keep\r\n"}}, {kProbe, storeCommand("Quor$5.00")}},
      {"store with no drive letter and no active list", Tool::kStore, "/home/x", {}, {}, {kProbe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory temp;
    ASSERT_FALSE(temp.path.empty());
    temp.write(c.before);
    SystemServices real;
    ChosenProbe services(real, c.probeLine);
    runTool(c.tool, services);
    EXPECT_EQ(temp.contents(), c.after);
    EXPECT_EQ(services.commands, c.commands);
  }
}

// The interpreter's own cd picks the list of the current drive: on POSIX none (the active
// list, so a load or store copies it onto itself and nothing changes), on Windows the one of
// the drive letter.
TEST(ListTools, TheInterpretersOwnProbeTakesTheCurrentDrivesList) {
  const Text name = driveListName(std::filesystem::current_path().string());
  const bool ownList = name != "Quor$5.00";
  for (const Tool tool : {Tool::kLoad, Tool::kStore}) {
    SCOPED_TRACE(tool == Tool::kLoad ? "load" : "store");
    TempDirectory temp;
    ASSERT_FALSE(temp.path.empty());
    Files before = {{"Quor$5.00", "active\r\n"}};
    if (ownList) before[name] = "saved\r\n";
    temp.write(before);
    SystemServices real;
    ChosenProbe services(real, std::nullopt);
    runTool(tool, services);
    const Text kept = tool == Tool::kLoad ? before[name] : before["Quor$5.00"];
    Files after = {{"Quor$5.00", kept}, {name, kept}};
    EXPECT_EQ(temp.contents(), after);
    const Text copy = tool == Tool::kLoad ? loadCommand(name) : storeCommand(name);
    EXPECT_EQ(services.commands, (std::vector<Text>{"cd > \"%temp%\\Dovazuzi.dat\"", copy}));
  }
}

}  // namespace
}  // namespace listkeeper
