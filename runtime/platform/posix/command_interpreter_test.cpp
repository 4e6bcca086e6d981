#include "command_interpreter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "test_support.h"

namespace {

// Directory contents by name: a regular file's bytes, "@dir" for a directory,
// "@link:TARGET" for a symbolic link. Before a run, "@hardlink:NAME" makes a second name
// for the file NAME.
using Files = std::map<Text, Text>;

const Text kHostile = "x&touch amp;touch semi$(touch sub)`touch tick`\"q";

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("interpreter_test");
    ASSERT_FALSE(scratch_->path().empty());
    dir_ = scratch_->path();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    // Relative names, such as those a hostile value could form, land here.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    variables_ = {{"TEMP", dir_},
                  {"Odd", kHostile},
                  {"Redirect", "b > c"},
                  {"Words", "two words"},
                  {"Again", "%TEMP%"},
                  {"Cmd", "del"}};
  }

  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    scratch_.reset();
  }

  // Exact case wins, then the first name equal without regard to case.
  std::optional<Text> lookup(const Text& name) const {
    if (auto it = variables_.find(name); it != variables_.end()) return it->second;
    for (const auto& [key, value] : variables_) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    return std::nullopt;
  }

  int run(const Text& line) {
    out_.str("");
    err_.str("");
    return interpreter::run(
        line, [this](const Text& name) { return lookup(name); }, out_, err_);
  }

  void write(const Files& files) {
    for (const auto& [name, content] : files) {
      Text path = dir_ + "/" + name;
      if (content == "@dir") {
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
      } else if (content.rfind("@link:", 0) == 0) {
        ASSERT_EQ(symlink(content.substr(6).c_str(), path.c_str()), 0);
      } else if (content.rfind("@hardlink:", 0) != 0) {
        std::ofstream(path, std::ios::binary) << content;
      }
    }
    for (const auto& [name, content] : files) {
      if (content.rfind("@hardlink:", 0) == 0) {
        ASSERT_EQ(link((dir_ + "/" + content.substr(10)).c_str(), (dir_ + "/" + name).c_str()), 0);
      }
    }
  }

  Files contents() const {
    Files files;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      Text name = e->d_name;
      if (name == "." || name == "..") continue;
      Text path = dir_ + "/" + name;
      struct stat st;
      lstat(path.c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        files[name] = "@dir";
      } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        files[name] = "@link:" + Text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      } else {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files[name] = bytes.str();
      }
    }
    closedir(d);
    return files;
  }

  // Replaces $DIR in expected text by the test directory.
  Text withDir(Text s) const {
    for (std::size_t at; (at = s.find("$DIR")) != Text::npos;) s.replace(at, 4, dir_);
    return s;
  }

  std::optional<test_support::TemporaryDirectory> scratch_;  // made afresh by SetUp
  Text dir_;
  Text oldCwd_;
  std::map<Text, Text> variables_;
  std::ostringstream out_;
  std::ostringstream err_;
};

struct Case {
  const char* what;
  Files before;
  Text line;
  bool succeeds;
  Files after;
  Text out;         // the commands' report, exactly
  Text errHolds;    // empty: nothing on the error stream
};

const Text kDeleteJump = R"(if exist "%TEMP%\Quor$5.BAT" del "%TEMP%\Quor$5.BAT")";
const Text kProbe = R"(cd > "%temp%\Dovazuzi.dat")";
const Text kLoad = R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00" > nul)";
const Text kStore = R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.C00" > nul)";
const Text kCopied = "        1 file(s) copied.\r\n";

const Case kCases[] = {
    // The lines the programs hand over.
    {"jump script removed", {{"Quor$5.BAT", "@echo off\r\n"}, {"k", "1"}}, kDeleteJump, true, {{"k", "1"}}, "", ""},
    {"jump script of other case removed", {{"Quor$5.bat", "x"}}, kDeleteJump, true, {}, "", ""},
    {"no jump script, nothing happens", {{"k", "1"}}, kDeleteJump, true, {{"k", "1"}}, "", ""},
    {"probe writes the directory", {}, kProbe, true, {{"Dovazuzi.dat", "$DIR\r\n"}}, "", ""},
    {"probe replaces an older file",
     {{"Dovazuzi.dat", "an older and much longer probe line\r\n"}}, kProbe, true,
     {{"Dovazuzi.dat", "$DIR\r\n"}}, "", ""},
    {"load copies over the active list", {{"Quor$5.C00", "C:\\A\r\n"}, {"Quor$5.00", "C:\\Old\\Longer\r\n"}},
     kLoad, true, {{"Quor$5.C00", "C:\\A\r\n"}, {"Quor$5.00", "C:\\A\r\n"}}, "", ""},
    {"load copies an empty list", {{"Quor$5.C00", ""}, {"Quor$5.00", "old"}}, kLoad, true,
     {{"Quor$5.C00", ""}, {"Quor$5.00", ""}}, "", ""},
    {"load creates the active list", {{"Quor$5.C00", "c"}}, kLoad, true,
     {{"Quor$5.C00", "c"}, {"Quor$5.00", "c"}}, "", ""},
    {"store replaces an older drive list", {{"Quor$5.00", "new"}, {"Quor$5.C00", "older list"}}, kStore,
     true, {{"Quor$5.00", "new"}, {"Quor$5.C00", "new"}}, "", ""},
    {"store writes over a drive list of other case", {{"Quor$5.00", "new"}, {"QUOR$5.c00", "old"}}, kStore,
     true, {{"Quor$5.00", "new"}, {"QUOR$5.c00", "new"}}, "", ""},

    // Copy refusals and failures change nothing.
    {"copy onto itself refused", {{"Quor$5.00", "keep"}},
     R"(copy /y "%temp%\Quor$5.00" "%TEMP%\Quor$5.00" > nul)", false, {{"Quor$5.00", "keep"}}, "", ""},
    {"copy onto itself through letter case refused", {{"Quor$5.00", "keep"}},
     R"(copy /y "%temp%\quor$5.00" "%TEMP%\QUOR$5.00" > nul)", false, {{"Quor$5.00", "keep"}}, "", ""},
    {"copy onto a second name of the file refused", {{"a", "keep"}, {"b", "@hardlink:a"}},
     R"(copy /y "%TEMP%\a" "%TEMP%\b")", false, {{"a", "keep"}, {"b", "keep"}},
     "The file cannot be copied onto itself.\r\n        0 file(s) copied.\r\n", ""},
    {"copy from a link to the target refused", {{"a", "keep"}, {"l", "@link:a"}},
     R"(copy /y "%TEMP%\l" "%TEMP%\a" > nul)", false, {{"a", "keep"}, {"l", "@link:a"}}, "", ""},
    {"copy onto itself through a link at the name refused", {{"list", "keep"}, {"Quor$5.00", "@link:list"}},
     R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.00" > nul)", false,
     {{"list", "keep"}, {"Quor$5.00", "@link:list"}}, "", ""},
    {"copy onto a link to the source refused", {{"a", "keep"}, {"l", "@link:a"}},
     R"(copy /y "%TEMP%\a" "%TEMP%\l" > nul)", false, {{"a", "keep"}, {"l", "@link:a"}}, "", ""},
    {"missing source changes nothing", {{"Quor$5.00", "keep"}}, kLoad, false, {{"Quor$5.00", "keep"}}, "", ""},
    {"target in a missing directory", {{"a", "1"}}, R"(copy /y "%TEMP%\a" "%TEMP%\none\a" > nul)", false,
     {{"a", "1"}}, "", ""},
    {"directory as the source", {{"d", "@dir"}}, R"(copy /y "%TEMP%\d" "%TEMP%\e" > nul)", false,
     {{"d", "@dir"}}, "", ""},
    {"without /y an existing target is kept", {{"a", "new"}, {"b", "old"}}, R"(copy "%TEMP%\a" "%TEMP%\b" > nul)",
     false, {{"a", "new"}, {"b", "old"}}, "", ""},

    // Links planted at a written name are replaced, never followed.
    {"copy replaces a link at the target", {{"a", "list"}, {"victim", "secret"}, {"Quor$5.00", "@link:victim"}},
     R"(copy /y "%TEMP%\a" "%TEMP%\Quor$5.00" > nul)", true,
     {{"a", "list"}, {"victim", "secret"}, {"Quor$5.00", "list"}}, "", ""},
    {"redirection replaces a link", {{"victim", "secret"}, {"Dovazuzi.dat", "@link:victim"}}, kProbe, true,
     {{"victim", "secret"}, {"Dovazuzi.dat", "$DIR\r\n"}}, "", ""},
    {"copy through a dangling link at the target", {{"a", "list"}, {"t", "@link:nowhere"}},
     R"(copy /y "%TEMP%\a" "%TEMP%\t" > nul)", true, {{"a", "list"}, {"t", "list"}}, "", ""},

    // Output and redirection.
    {"copy reports without > nul", {{"a", "1"}}, R"(copy /y "%TEMP%\a" "%TEMP%\b")", true,
     {{"a", "1"}, {"b", "1"}}, kCopied, ""},
    {"cd to the output", {}, "cd", true, {}, "$DIR\r\n", ""},
    {"cd > nul writes nothing", {}, "CD > NUL", true, {}, "", ""},
    {"redirection without blanks", {}, R"(cd>"%TEMP%\p")", true, {{"p", "$DIR\r\n"}}, "", ""},
    {"redirection into a missing directory", {}, R"(cd > "%TEMP%\none\p")", false, {}, "", "No such file"},
    {"redirection keeps the report of a failed command", {}, R"(copy /y "%TEMP%\none" "%TEMP%\b" > "%TEMP%\log")",
     false, {{"log", "$DIR/none: No such file or directory\r\n        0 file(s) copied.\r\n"}}, "", ""},

    // Quoting and expansion.
    {"quoted names with blanks", {{"my list", "1"}}, R"(copy /y "%TEMP%\my list" "%TEMP%\your list" > nul)", true,
     {{"my list", "1"}, {"your list", "1"}}, "", ""},
    {"partly quoted word", {{"my list", "1"}}, R"(copy /y %TEMP%\"my list" "%TEMP%"\b > nul)", true,
     {{"my list", "1"}, {"b", "1"}}, "", ""},
    {"names matched without regard to case", {{"a", "1"}}, R"(copy /y "%tEmP%\a" "%Temp%\b" > nul)", true,
     {{"a", "1"}, {"b", "1"}}, "", ""},
    {"unset name and a lone % stay as typed", {{"a", "1"}}, R"(copy /y "%TEMP%\a" "%TEMP%\%NoSuchName%50%" > nul)",
     true, {{"a", "1"}, {"%NoSuchName%50%", "1"}}, "", ""},
    {"a value is not expanded again", {{"a", "1"}}, R"(copy /y "%TEMP%\a" "%TEMP%\%Again%" > nul)", true,
     {{"a", "1"}, {"%TEMP%", "1"}}, "", ""},
    {"a value with blanks stays one word", {{"a", "1"}}, R"(copy /y %TEMP%\a %TEMP%\%Words% > nul)", true,
     {{"a", "1"}, {"two words", "1"}}, "", ""},
    {"a value with > is no redirection", {{"a", "1"}}, R"(copy /y %TEMP%\a %TEMP%\%Redirect%)", true,
     {{"a", "1"}, {"b > c", "1"}}, kCopied, ""},
    {"a value with operators is only a name", {{"a", "1"}}, R"(copy /y "%TEMP%\a" "%TEMP%\%Odd%" > nul)", true,
     {{"a", "1"}, {kHostile, "1"}}, "", ""},
    {"unquoted value with operators is only a name", {{"a", "1"}}, R"(copy /y %TEMP%\a %TEMP%\%Odd% > nul)", true,
     {{"a", "1"}, {kHostile, "1"}}, "", ""},
    {"deleting a name with operators", {{kHostile, "1"}, {"k", "2"}},
     R"(if exist "%TEMP%\%Odd%" del "%TEMP%\%Odd%")", true, {{"k", "2"}}, "", ""},
    {"probe into a name with operators", {}, R"(cd > "%TEMP%\%Odd%")", true, {{kHostile, "$DIR\r\n"}}, "", ""},

    // What the interpreter does not carry out.
    {"unknown command", {{"a", "1"}}, R"(format "%TEMP%\a")", false, {{"a", "1"}}, "", "unknown command: format"},
    {"a command named by a variable", {{"a", "1"}}, R"(%Cmd% "%TEMP%\a")", false, {{"a", "1"}},
     "", "unknown command: %Cmd%"},
    {"command separator refused", {{"a", "1"}, {"b", "2"}}, R"(del "%TEMP%\a" & del "%TEMP%\b")", false,
     {{"a", "1"}, {"b", "2"}}, "", "not supported"},
    {"pipe refused", {{"a", "1"}}, R"(cd | del "%TEMP%\a")", false, {{"a", "1"}}, "", "not supported"},
    {"changing directory refused", {{"d", "@dir"}}, R"(cd "%TEMP%\d")", false, {{"d", "@dir"}}, "", "not supported"},
    {"del of a directory refused", {{"d", "@dir"}}, R"(del "%TEMP%\d")", false, {{"d", "@dir"}}, "", "directory"},
    {"del of a missing file", {}, R"(del "%TEMP%\none")", false, {}, "", "Could Not Find"},
    {"if without exist", {{"a", "1"}}, R"(if not exist "%TEMP%\b" del "%TEMP%\a")", false, {{"a", "1"}}, "",
     "if exist"},
};

TEST_F(InterpreterTest, CommandLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    write(c.before);
    int status = run(c.line);
    EXPECT_EQ(status == 0, c.succeeds) << status;
    Files expected;
    for (const auto& [name, content] : c.after) expected[name] = withDir(content);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(out_.str(), withDir(c.out));
    if (c.errHolds.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(c.errHolds), Text::npos) << err_.str();
    }
  }
}

TEST_F(InterpreterTest, ReplacedFileKeepsItsPermissions) {
  write({{"a", "new"}, {"b", "old"}});
  ASSERT_EQ(chmod((dir_ + "/b").c_str(), 0600), 0);
  ASSERT_EQ(run(R"(copy /y "%TEMP%\a" "%TEMP%\b" > nul)"), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file size limit cuts the copy short: the old target stays whole, no temporary file is
// left, and the process is not ended by SIGXFSZ.
TEST_F(InterpreterTest, CopyCutShortKeepsTheOldTarget) {
  const Text big(100000, 'x');
  write({{"Quor$5.C00", big}, {"Quor$5.00", "old list\r\n"}});
  for (const Text& line : {kLoad, Text(R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00")")}) {
    SCOPED_TRACE(line);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      int status = run(line);
      struct sigaction now = {};
      sigaction(SIGXFSZ, nullptr, &now);
      _exit(status == 0 ? 10 : now.sa_handler == SIG_DFL ? 0 : 11);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "10: reported success, 11: SIGXFSZ not put back";
    EXPECT_EQ(contents(), (Files{{"Quor$5.C00", big}, {"Quor$5.00", "old list\r\n"}}));
  }
}

TEST_F(InterpreterTest, ProcessEnvironmentIsUsed) {
  int status = 0;
  {
    test_support::ScopedEnvironment temp("TEMP", dir_);
    status = interpreter::run(kProbe);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents(), (Files{{"Dovazuzi.dat", dir_ + "\r\n"}}));
}

}  // namespace
