#include "picker_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console_model.h"

namespace picker {
namespace {

namespace fs = std::filesystem;

/// Sets an environment variable, or removes it when value is nothing. putenv may keep the
/// very string, so it lives on.
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  static std::deque<std::string> kept;
  kept.push_back(value ? name + "=" + *value : name);
  putenv(kept.back().data());
  if (!value && std::getenv(name.c_str()) != nullptr) {
    // The C run-time that does not take a bare name removes the variable for "NAME=".
    kept.push_back(name + "=");
    putenv(kept.back().data());
  }
}

TEST(JumpScriptCdLine, QuotesThePathAndDoublesEveryPercent) {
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
  };
  for (const Case& c : cases) EXPECT_EQ(jumpScriptCdLine(c.path), c.line) << c.path;
}

// A fresh TEMP directory, services that see it, and a console model to draw on.
class PickerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    fs::path dir;
    do {
      dir = fs::temp_directory_path() / ("picker_run_test." + std::to_string(random()));
    } while (!fs::create_directory(dir));
    temp_ = dir.string();
    const char* old = std::getenv("TEMP");
    if (old != nullptr) oldTemp_ = old;
    setEnvironment("TEMP", temp_);
  }
  void TearDown() override {
    setEnvironment("TEMP", oldTemp_);
    std::error_code ignored;
    fs::remove_all(temp_, ignored);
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
  /// Runs the picker up to its end with the given search words.
  void pick(std::vector<Text> words) {
    services_.setArguments(std::move(words));
    pickDirectory(terminal_, services_, table_);
  }

  std::string temp_;
  std::optional<std::string> oldTemp_;
  SystemServices services_;
  console::ConsoleModel model_;
  console::ConsoleTerminal terminal_{model_, services_};
  MatchTable table_;
};

TEST_F(PickerRunTest, WritesExactlyTheTwoLines) {
  writeJumpScript(services_, "D:\\Src\\Parser");
  const std::string bytes = readFile(script());
  EXPECT_EQ(bytes, "@echo off\r\ncd \"D:\\Src\\Parser\"\r\n");
  EXPECT_EQ(bytes.size(), 31u);
}

TEST_F(PickerRunTest, ReplacesAnOlderScriptCompletely) {
  writeFile(script(), "@echo off\r\ncd \"C:\\a much longer older path than the new one\"\r\nrem x\r\n");
  writeJumpScript(services_, "C:\\My Dir\\100%");
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\My Dir\\100%%\"\r\n");
}

TEST_F(PickerRunTest, OneMatchWritesItsLineAsReadAndHidesTheCursor) {
  writeActiveList({"C:\\Src\\Lexer", "C:\\Src\\My Parser dir", "C:\\Parse\\Other"});
  pick({"parser"});
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\Src\\My Parser dir\"\r\n");
  EXPECT_FALSE(model_.cursorVisible());
}

TEST_F(PickerRunTest, NoMatchDeletesAnOlderScript) {
  writeActiveList({"C:\\Src\\Lexer"});
  writeFile(script(), "@echo off\r\ncd \"C:\\Old\"\r\n");
  pick({"nothing"});
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_EQ(fs::directory_iterator(temp_)->path().filename(), "Quor$5.00");
}

TEST_F(PickerRunTest, MenuWritesTheChosenEntryAndEscapeKeepsTheOlderScript) {
  writeActiveList({"C:\\A\\Parser1", "C:\\B\\Parser2", "C:\\C\\Parser3"});
  const std::string older = "@echo off\r\ncd \"C:\\Old\"\r\n";
  writeFile(script(), older);

  model_.pushKey(0x1B, 0x01, 27);  // Escape
  pick({"parser"});
  EXPECT_EQ(readFile(script()), older);

  model_.pushKey(0x28, 0x50, 0);   // Down
  model_.pushKey(0x28, 0x50, 0);   // Down
  model_.pushKey(0x0D, 0x1C, 13);  // Enter
  pick({"parser"});
  EXPECT_EQ(readFile(script()), "@echo off\r\ncd \"C:\\C\\Parser3\"\r\n");
}

}  // namespace
}  // namespace picker
