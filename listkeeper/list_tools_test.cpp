#include "list_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "drive_probe.h"
#include "file_names.h"
#include "list_test_support.h"

namespace listkeeper {
namespace {

using testing::FakeProbe;
using testing::Files;
using testing::ToolRun;
using file_names::loadCommand;
using file_names::storeCommand;

enum class Tool { kLoad, kStore };

// Runs the tool on the files that its main hands down.
void runTool(Tool tool, SystemServices& services) {
  const ListFiles files = listFilesIn(services.environment("temp"));
  if (tool == Tool::kLoad) {
    loadList(services, files);
  } else {
    storeList(services, files);
  }
}

TEST(ListTools, CommandLinesQuoteEveryPath) {
  EXPECT_EQ(loadCommand("Quor$5.C00"), "copy /y \"%temp%\\Quor$5.C00\" \"%TEMP%\\Quor$5.00\" > nul");
  EXPECT_EQ(storeCommand("Quor$5.C00"), "copy /y \"%temp%\\Quor$5.00\" \"%temp%\\Quor$5.C00\" > nul");
}

// The command lines each tool hands to the interpreter, byte for byte, letter case included:
// the probe, then the copy with the drive list the probe line names.
TEST(ListTools, HandTheInterpreterExactlyTheseCommandLines) {
  const Text probe = R"(cd > "%temp%\Dovazuzi.dat")";
  const struct {
    Tool tool;
    Text probeLine;
    std::vector<Text> lines;
  } cases[] = {
      {Tool::kLoad, "C:\\Work", {probe, R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00" > nul)"}},
      {Tool::kLoad, "d:\\x", {probe, R"(copy /y "%temp%\Quor$5.d00" "%TEMP%\Quor$5.00" > nul)"}},
      {Tool::kLoad, "/home/x", {probe, R"(copy /y "%temp%\Quor$5.00" "%TEMP%\Quor$5.00" > nul)"}},
      {Tool::kStore, "C:\\Work", {probe, R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.C00" > nul)"}},
      {Tool::kStore, "d:\\x", {probe, R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.d00" > nul)"}},
      {Tool::kStore, "/home/x", {probe, R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.00" > nul)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.tool == Tool::kLoad ? "load " : "store ") + c.probeLine);
    ToolRun run(FakeProbe{c.probeLine, 0});
    ASSERT_FALSE(run.temp.path().empty());
    run.temp.write({{"Quor$5.00", "active\r\n"}, {"Quor$5.C00", "saved\r\n"}, {"Quor$5.d00", "saved\r\n"}});
    runTool(c.tool, run.services);
    EXPECT_EQ(run.runner.commands, c.lines);
  }
}

// Every way of both tools with the real services and interpreter in a TEMP directory whose
// path has a blank; only the probe line is chosen, so each case runs alike on every platform
// ("/home/x", as the interpreter's cd writes it on POSIX, has no drive letter).
TEST(ListTools, EveryWayWithTheRealInterpreter) {
  const Text kProbe = file_names::probeCommand();
  const struct {
    const char* what;
    Tool tool;
    Text probeLine;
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
      {"load with a saved list that cannot be opened keeps the active list", Tool::kLoad, "C:\\",
       {{"Quor$5.00", "keep\r\n"}, {"Quor$5.C00", "@dir"}}, {{"Quor$5.00", "keep\r\n"}, {"Quor$5.C00", "@dir"}},
       {kProbe}},
      {"load with no drive letter keeps an active list that cannot be opened", Tool::kLoad, "/home/x",
       {{"Quor$5.00", "@dir"}}, {{"Quor$5.00", "@dir"}}, {kProbe}},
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
    ToolRun run(FakeProbe{c.probeLine, 0});
    ASSERT_FALSE(run.temp.path().empty());
    run.temp.write(c.before);
    runTool(c.tool, run.services);
    EXPECT_EQ(run.temp.contents(), c.after);
    EXPECT_EQ(run.runner.commands, c.commands);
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
    ToolRun run;
    ASSERT_FALSE(run.temp.path().empty());
    Files before = {{"Quor$5.00", "active\r\n"}};
    if (ownList) before[name] = "saved\r\n";
    run.temp.write(before);
    runTool(tool, run.services);
    const Text kept = tool == Tool::kLoad ? before[name] : before["Quor$5.00"];
    Files after = {{"Quor$5.00", kept}, {name, kept}};
    EXPECT_EQ(run.temp.contents(), after);
    const Text copy = tool == Tool::kLoad ? loadCommand(name) : storeCommand(name);
    EXPECT_EQ(run.runner.commands, (std::vector<Text>{file_names::probeCommand(), copy}));
  }
}

}  // namespace
}  // namespace listkeeper
