#include "picker_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console_model.h"
#include "keys.h"
#include "test_support.h"

namespace picker {
namespace {

namespace fs = std::filesystem;

TEST(JumpScriptCdLine, QuotesThePathAndDoublesEveryPercentAndQuote) {
  struct Case {
    Text path;
    Text line;
  };
  const Case cases[] = {
      {"D:\\Src\\Parser", "cd \"D:\\Src\\Parser\""},
      {"C:\\Program Files\\My  Tool ", "cd \"C:\\Program Files\\My  Tool \""},
      {"c:\\mixed\\CaSe\\lower", "cd \"c:\\mixed\\CaSe\\lower\""},
      {"C:\\100%", "cd \"C:\\100%%\""},
      {"C:\\%PATH%\\a%%b", "cd \"C:\\%%PATH%%\\a%%%%b\""},
      {"/home/u/$x `y` 'q' \t\xC3\xA9", "cd \"/home/u/$x `y` 'q' \t\xC3\xA9\""},
      {"", "cd \"\""},
      // A quote of the path never ends the quoted text, so & after it starts no command.
      {"C:\\x\" & del C:\\y & \"", "cd \"C:\\x\"\" & del C:\\y & \"\"\""},
      {"\"", "cd \"\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jumpScriptCdLine(c.path), c.line) << c.path;
}

// Records each command line and has the platform's interpreter carry it out.
class RecordingRunner : public CommandRunner {
 public:
  std::vector<Text> lines;
  int run(const Text& line) override {
    lines.push_back(line);
    return interpreter_.runCommand(line);
  }

 private:
  SystemServices interpreter_;
};

// A fresh TEMP directory, services that see it, and a console model to draw on.
class PickerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.empty());
    services_.setCommandRunner(&runner_);
  }

  fs::path script() const { return fs::path(temp_) / "Quor$5.bat"; }

  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  void writeActiveList(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    writeFile(fs::path(temp_) / "Quor$5.00", bytes);
  }
  /// Queues a key press of key with the character ch.
  void push(const keys::Key& key, uint8_t ch) { model_.pushKey(key.virtualKey, key.scanCode, ch); }
  /// The request that main makes of these words.
  PickRequest request(std::vector<Text> words = {}) {
    services_.setArguments(std::move(words));
    return classicRequest(services_.commandTail(), services_.environment("temp"));
  }
  /// Runs the picker up to its end with the given search words.
  bool pick(std::vector<Text> words) { return pickDirectory(terminal_, services_, request(std::move(words)), table_); }

  test_support::ScratchTemp scratch_{"picker_run_test"};
  const std::string temp_ = scratch_.path();
  RecordingRunner runner_;
  SystemServices services_;
  console::ConsoleModel model_;
  console::ConsoleTerminal terminal_{model_, services_};
  MatchTable table_;
};

TEST_F(PickerRunTest, WritesExactlyTheTwoLines) {
  EXPECT_TRUE(writeJumpScript(services_, request().scriptPath, "D:\\Src\\Parser"));
  const std::string bytes = readFile(script());
  EXPECT_EQ(bytes, "@echo off\r\ncd \"D:\\Src\\Parser\"\r\n");
  EXPECT_EQ(bytes.size(), 31u);
}

TEST_F(PickerRunTest, ReplacesAnOlderScriptCompletely) {
  writeFile(script(), "@echo off\r\ncd \"C:\\a much longer older path than the new one\"\r\nrem x\r\n");
  writeJumpScript(services_, request().scriptPath, "C:\\My Dir\\100%");
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\My Dir\\100%%\"\r\n");
}

TEST_F(PickerRunTest, OneMatchWritesItsLineAsReadAndHidesTheCursor) {
  writeActiveList({"C:\\Src\\Lexer", "C:\\Src\\My Parser dir", "C:\\Parse\\Other"});
  EXPECT_TRUE(pick({"parser"}));
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\Src\\My Parser dir\"\r\n");
  EXPECT_FALSE(model_.cursorVisible());
}

TEST_F(PickerRunTest, NoMatchDeletesAnOlderScript) {
  writeActiveList({"C:\\Src\\Lexer"});
  writeFile(script(), "@echo off\r\ncd \"C:\\Old\"\r\n");
  EXPECT_TRUE(pick({"nothing"}));
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_TRUE(pick({"nothing"}));  // no script to delete
  EXPECT_EQ(fs::directory_iterator(temp_)->path().filename(), "Quor$5.00");
}

TEST_F(PickerRunTest, MenuWritesTheChosenEntryAndEscapeKeepsTheOlderScript) {
  writeActiveList({"C:\\A\\Parser1", "C:\\B\\Parser2", "C:\\C\\Parser3"});
  const std::string older = "@echo off\r\ncd \"C:\\Old\"\r\n";
  writeFile(script(), older);

  push(keys::kEscape, keys::kEscape.ch);
  EXPECT_TRUE(pick({"parser"}));
  EXPECT_EQ(readFile(script()), older);

  push(keys::kDown, 0);
  push(keys::kDown, 0);
  push(keys::kEnter, keys::kEnter.ch);
  pick({"parser"});
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\C\\Parser3\"\r\n");
}

// The command lines a run hands to the interpreter, byte for byte, letter case included.
TEST_F(PickerRunTest, HandsTheInterpreterExactlyTheseCommandLines) {
  const keys::Key& enter = keys::kEnter;
  const keys::Key& escape = keys::kEscape;
  const struct {
    const char* what;
    Text term;
    std::vector<keys::Key> pressed;
    std::vector<Text> lines;
  } cases[] = {
      {"one match", "lexer", {}, {}},
      {"no match", "nothing", {}, {R"(if exist "%TEMP%\Quor$5.BAT" del "%TEMP%\Quor$5.BAT")"}},
      {"the menu, Enter", "parse", {enter}, {}},
      {"the menu, Escape", "parse", {escape}, {}},
  };
  writeActiveList({"C:\\Src\\Lexer", "C:\\Src\\Parser", "C:\\Parse\\Other"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runner_.lines.clear();
    for (const keys::Key& key : c.pressed) push(key, key.ch);
    pick({c.term});
    EXPECT_EQ(runner_.lines, c.lines);
  }
}

// A jump script that cannot be written (a directory at its name) or deleted (a directory
// at its name, which the interpreter's del refuses; cmd's del would ask what to do with the
// files inside) is reported.
TEST_F(PickerRunTest, AScriptThatCannotBeWrittenOrDeletedIsReported) {
  writeActiveList({"C:\\Src\\Lexer"});
  fs::create_directory(script());
  EXPECT_FALSE(writeJumpScript(services_, request().scriptPath, "C:\\Src\\Lexer"));
  EXPECT_FALSE(pick({"lexer"}));
#ifndef _WIN32
  EXPECT_FALSE(pick({"nothing"}));
#endif
  EXPECT_TRUE(fs::is_directory(script()));
}

}  // namespace
}  // namespace picker
