/*
 * Checks interpreter::run by its effects: a test lays out files in a fresh directory, runs one
 * command line there, and compares the status, both output streams and the resulting directory
 * with what is expected. The fixture's run() passes lookup() as the source of variables, so lines
 * see variables_ and not the process environment; two tests call the one-argument interpreter::run
 * to cover the environment itself. The fixture changes the working directory of the whole process,
 * so SetUp and TearDown must stay paired, also where a test calls them by hand between cases.
 * Since contents() lists hidden names too, a leftover temporary file fails a comparison just as a
 * wrong result does.
 */
#include "command_interpreter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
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

// Holds the shell's operators and a double quote but no slash, so it can also be one file name.
// Were a part of it carried out as a command, touch would leave a file such as amp or sub in the
// working directory, and the comparison with contents() would fail.
const Text kHostile = "x&touch amp;touch semi$(touch sub)`touch tick`\"q";

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("interpreter_test");
    ASSERT_FALSE(scratch_->path().empty());
    dir_ = scratch_->path();
    char cwd[PATH_MAX];
    // Must be read before the chdir below, since TearDown goes back to this directory.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    // Relative names, such as those a hostile value could form, land here.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The whole map is assigned, so a change made by a test or an earlier case does not last. Only
    // TEMP is a usable path; the others are values that would do something else if they were
    // parsed or expanded a second time, such as Again, which holds the text %TEMP%.
    variables_ = {{"TEMP", dir_},
                  {"Odd", kHostile},
                  {"Redirect", "b > c"},
                  {"Words", "two words"},
                  {"Again", "%TEMP%"},
                  {"Cmd", "del"}};
  }

  void TearDown() override {
    // The process leaves the directory before scratch_ is reset. A SetUp that follows calls
    // getcwd, which fails when the current directory has been removed.
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    scratch_.reset();
  }

  // Exact case wins, then the first name equal without regard to case.
  std::optional<Text> lookup(const Text& name) const {
    // For %temp% no key matches exactly, so the loop below finds TEMP. With two keys that differ
    // in case alone, the loop would take the one that sorts first by bytes, which is the
    // upper-case one.
    if (auto it = variables_.find(name); it != variables_.end()) return it->second;
    for (const auto& [key, value] : variables_) {
      // The sizes are compared first because std::equal takes its length from key alone and would
      // read past the end of a shorter name.
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    // An unset name is told apart from an empty value; the case with %NoSuchName% relies on this
    // to see the text kept as typed.
    return std::nullopt;
  }

  // Returns the interpreter's status, 0 for success. The streams are emptied first, so that checks
  // after a call see the output of that one line and not of earlier ones.
  int run(const Text& line) {
    out_.str("");
    err_.str("");
    return interpreter::run(
        line, [this](const Text& name) { return lookup(name); }, out_, err_);
  }

  // Works in two passes because the map is walked in name order: a hard link whose name sorts
  // before its file would otherwise be made while that file does not exist yet. A plain entry
  // written over an existing file replaces its bytes and keeps its mode.
  void write(const Files& files) {
    for (const auto& [name, content] : files) {
      Text path = dir_ + "/" + name;
      if (content == "@dir") {
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
      } else if (content.rfind("@link:", 0) == 0) {
        // The 6 is the length of "@link:". The target is stored as given, so a relative one is
        // resolved from the test directory, and one that names nothing makes a dangling link.
        ASSERT_EQ(symlink(content.substr(6).c_str(), path.c_str()), 0);
      } else if (content.rfind("@hardlink:", 0) != 0) {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before any command runs.
        std::ofstream(path, std::ios::binary) << content;
      }
    }
    for (const auto& [name, content] : files) {
      if (content.rfind("@hardlink:", 0) == 0) {
        ASSERT_EQ(link((dir_ + "/" + content.substr(10)).c_str(), (dir_ + "/" + name).c_str()), 0);
      }
    }
  }

  // Gives the complete listing in the notation of Files, for comparison by ==. A hard link has no
  // mark of its own and comes back as a plain file: b given as "@hardlink:a" reads as the bytes of
  // a. Plain reading also means that an entry such as a FIFO must be gone before this is called.
  Files contents() const {
    Files files;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      Text name = e->d_name;
      if (name == "." || name == "..") continue;
      Text path = dir_ + "/" + name;
      struct stat st;
      // lstat and not stat, so a link is reported as a link. With stat, a link replaced by a copy
      // of its target could not be told from one left alone.
      lstat(path.c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        files[name] = "@dir";
      } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        // readlink writes no terminating zero, so the length comes from its result; a failure
        // gives an empty target.
        files[name] = "@link:" + Text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      } else {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        // For an empty file this inserts nothing and sets the fail bit of bytes, but str() still
        // gives the empty text that is wanted.
        bytes << in.rdbuf();
        files[name] = bytes.str();
      }
    }
    closedir(d);
    return files;
  }

  // Replaces $DIR in expected text by the test directory.
  Text withDir(Text s) const {
    // The search starts again from the front after each replacement, so it ends only because dir_
    // does not itself contain $DIR. Text without the mark comes back unchanged.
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

// One row of the table. The after field is the full listing and not a list of changes: a file that
// should survive must be named again, and a name missing from it must be gone.
struct Case {
  const char* what;
  Files before;
  Text line;
  bool succeeds;
  Files after;
  Text out;         // the commands' report, exactly
  Text errHolds;    // empty: nothing on the error stream
};

// The name ends in .BAT while one case supplies Quor$5.bat, so both the test and the del have to
// find a file whose name differs in case.
const Text kDeleteJump = R"(if exist "%TEMP%\Quor$5.BAT" del "%TEMP%\Quor$5.BAT")";
// The lower-case %temp% is deliberate input: it reaches TEMP only through the second pass of
// lookup().
const Text kProbe = R"(cd > "%temp%\Dovazuzi.dat")";
// Copies .C00 to .00, and kStore copies the other way, so the two undo each other's direction.
// Both mix the spellings of TEMP within one line.
const Text kLoad = R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00" > nul)";
const Text kStore = R"(copy /y "%temp%\Quor$5.00" "%temp%\Quor$5.C00" > nul)";
// The blanks and the CR LF are part of the expected text, since the output is compared exactly.
const Text kCopied = "        1 file(s) copied.\r\n";

// Rows do not depend on their order, as each starts in a fresh directory. A refused command has
// equal before and after listings. Where a report is redirected it must be in the file and not on
// the stream: the failed copy with > "%TEMP%\log" leaves its error and "0 file(s) copied." in log,
// and both streams empty.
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
    // The framework has already run SetUp before this body and runs TearDown after it, so closing
    // first and opening again keeps the calls paired, with the last case closed by the framework.
    TearDown();
    SetUp();
    write(c.before);
    int status = run(c.line);
    EXPECT_EQ(status == 0, c.succeeds) << status;
    Files expected;
    // $DIR is replaced in the contents only; names are compared as written in the table.
    for (const auto& [name, content] : c.after) expected[name] = withDir(content);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(out_.str(), withDir(c.out));
    // An empty errHolds demands silence. Searching for the empty text would succeed on any output
    // and prove nothing.
    if (c.errHolds.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(c.errHolds), Text::npos) << err_.str();
    }
  }
}

// A copy has its source's permissions; a file that > replaces keeps its own, a new one is
// private; a file without write permission is written only by root, and keeps its mode.
TEST_F(InterpreterTest, PermissionsOfTheFilesWritten) {
  // Root may write a file whose mode has no write permission, so two rows expect a different
  // outcome depending on who runs the test.
  const bool root = geteuid() == 0;
  const struct ModeCase {
    const char* what;
    const char* line;
    mode_t sourceMode;
    // An int, as mode_t may be unsigned and could not hold the -1.
    int targetMode;  // -1: no target before
    bool succeeds;
    mode_t after;
  } modeCases[] = {
      {"copy of a private list over a readable one", R"(copy /y "%TEMP%\a" "%TEMP%\b")", 0600, 0644, true, 0600},
      {"copy of a readable list over a private one", R"(copy /y "%TEMP%\a" "%TEMP%\b")", 0644, 0600, true, 0644},
      {"copy to a new file", R"(copy /y "%TEMP%\a" "%TEMP%\b")", 0640, -1, true, 0640},
      {"copy over a write-protected file", R"(copy /y "%TEMP%\a" "%TEMP%\b")", 0644, 0444, root, root ? 0644u : 0444u},
      {"> over a readable file", R"(cd > "%TEMP%\b")", 0644, 0644, true, 0644},
      {"> over a private file", R"(cd > "%TEMP%\b")", 0644, 0600, true, 0600},
      {"> to a new file", R"(cd > "%TEMP%\b")", 0644, -1, true, 0600},
      {"> over a write-protected file", R"(cd > "%TEMP%\b")", 0644, 0444, root, 0444},
  };
  // With no mask, the modes seen are the ones the interpreter asked for: a file created too openly
  // would show it instead of being narrowed by the user's own mask. The mask belongs to the
  // process, so it is put back at the end.
  const mode_t oldMask = umask(0);
  for (const ModeCase& c : modeCases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    write({{"a", "new"}});
    // Set explicitly, because the mode that the stream gives a new file is not the one under test.
    ASSERT_EQ(chmod((dir_ + "/a").c_str(), c.sourceMode), 0);
    if (c.targetMode >= 0) {
      write({{"b", "old"}});
      ASSERT_EQ(chmod((dir_ + "/b").c_str(), static_cast<mode_t>(c.targetMode)), 0);
    }
    EXPECT_EQ(run(c.line) == 0, c.succeeds) << out_.str() << err_.str();
    struct stat st;
    // This holds for refused rows too, since those have a b from before.
    ASSERT_EQ(stat((dir_ + "/b").c_str(), &st), 0);
    // Drops the file type and the special bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, c.after);
    if (!c.succeeds) {
      EXPECT_EQ(contents()["b"], "old");
    }
    // The two are a and b. In the rows with cd, a takes no part but is still there, so the count
    // is the same for all.
    EXPECT_EQ(contents().size(), 2u) << "no temporary file is left";
  }
  umask(oldMask);
}

// A file size limit cuts the copy short: the old target stays whole, no temporary file is
// left, and the process is not ended by SIGXFSZ.
TEST_F(InterpreterTest, CopyCutShortKeepsTheOldTarget) {
  // Well above the limit of 4096 bytes set below, so the copy is certain to fail partway with some
  // bytes already written.
  const Text big(100000, 'x');
  write({{"Quor$5.C00", big}, {"Quor$5.00", "old list\r\n"}});
  // The same copy with and without > nul, so that both ways of reporting are covered. The second
  // round can use the same files because the first must have left them unchanged.
  for (const Text& line : {kLoad, Text(R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00")")}) {
    SCOPED_TRACE(line);
    // The limit is set in a child, as lowering the hard limit cannot be undone by an ordinary user
    // and would also bind the files the test process writes later.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      // _exit skips destructors and exit handlers, so the child neither tears down the fixture's
      // directory nor prints test results a second time. The codes are turned round: 0 means that
      // the copy failed, as it should.
      _exit(run(line) == 0 ? 10 : 0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // Checked before the exit status, which has a meaning only for a process that exited by
    // itself.
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "10: reported success";
    EXPECT_EQ(contents(), (Files{{"Quor$5.C00", big}, {"Quor$5.00", "old list\r\n"}}));
  }
}

TEST_F(InterpreterTest, ProcessEnvironmentIsUsed) {
  int status = 0;
  {
    // TEMP is set for the inner block alone, and the result is kept in status so that it can be
    // checked after the block.
    test_support::ScopedEnvironment temp("TEMP", dir_);
    status = interpreter::run(kProbe);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents(), (Files{{"Dovazuzi.dat", dir_ + "\r\n"}}));
}

}  // namespace

namespace {

// The lines that name files through the value of a variable: the value's bytes are the path
// as they stand (a backslash in it is no separator), only the line's own \ becomes /.
TEST_F(InterpreterTest, ABackslashInAValueIsPartOfTheName) {
  // The name holds a single backslash byte. Treated as a separator it would lead to slash inside
  // back, which is what the last check looks for.
  const Text odd = dir_ + "/back\\slash";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  // Replaces the fixture's value; %temp% in the lines finds this one as well, through lookup().
  variables_["TEMP"] = odd;
  std::ofstream(odd + "/Quor$5.00") << "list";
  // The order matters: kStore makes Quor$5.C00 from the .00 file written above, and the third line
  // copies it back. The last line finds no Quor$5.BAT and must still succeed.
  for (const Text& line : {kProbe, kStore, Text(R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00")"), kDeleteJump}) {
    EXPECT_EQ(run(line), 0) << line << err_.str();
  }
  struct stat st;
  EXPECT_EQ(stat((odd + "/Dovazuzi.dat").c_str(), &st), 0);
  EXPECT_EQ(stat((odd + "/Quor$5.C00").c_str(), &st), 0);
  EXPECT_NE(stat((dir_ + "/back").c_str(), &st), 0) << "a path outside TEMP was used";
}

// "if exist F del F" where F goes between the test and the del (another run took it): del
// reports nothing and succeeds; a del of a missing file on its own still reports it.
TEST_F(InterpreterTest, DelOfAFileThatVanishedUnderIfExist) {
  write({{"Quor$5.bat", "x"}});
  bool looked = false;
  // Uses the calls for GONE as a clock. The first call only sets looked, so the test sees the
  // file; the second removes it before giving the path to del. Other names go to lookup().
  auto vanishing = [&](const Text& name) -> std::optional<Text> {
    if (name != "GONE") return lookup(name);
    // Expanded once by if exist, then by del: the file goes in between.
    if (looked) unlink((dir_ + "/Quor$5.bat").c_str());
    looked = true;
    return dir_;
  };
  // Separate streams, because the fixture's run() would use lookup() in place of this function.
  std::ostringstream out, err;
  EXPECT_EQ(interpreter::run(R"(if exist "%GONE%\Quor$5.BAT" del "%GONE%\Quor$5.BAT")", vanishing, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(contents(), Files{});
  // The same file on its own, now through TEMP: it is already gone, and without the if the del
  // must fail.
  EXPECT_NE(run(R"(del "%TEMP%\Quor$5.bat")"), 0);
  EXPECT_NE(err_.str().find("Could Not Find"), Text::npos);
}

// A list of another user is never copied from or over, also through a link of theirs.
TEST_F(InterpreterTest, FilesOfAnotherUserAreNeverCopied) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // Differs from 0, the effective user whenever this point is reached.
  const uid_t other = 65534;
  const struct {
    const char* what;
    const char* foreign;  // the name given to the other user
    Files before;
  } cases[] = {
      {"from another user's list", "Quor$5.C00", {{"Quor$5.C00", "theirs"}, {"Quor$5.00", "mine"}}},
      {"over another user's list", "Quor$5.00", {{"Quor$5.C00", "mine"}, {"Quor$5.00", "theirs"}}},
      {"from a link of another user's", "Quor$5.C00", {{"mine", "x"}, {"Quor$5.C00", "@link:mine"}, {"Quor$5.00", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    write(c.before);
    // lchown changes the link and not what it points to. In the third case the file mine still
    // belongs to the current user, so a refusal can come only from the owner of the link.
    ASSERT_EQ(lchown((dir_ + "/" + c.foreign).c_str(), other, other), 0);
    EXPECT_NE(run(R"(copy /y "%temp%\Quor$5.C00" "%TEMP%\Quor$5.00")"), 0);
    // The refusal is part of the copy's report and so is expected in out_, not in err_.
    EXPECT_NE(out_.str().find("belongs to another user"), Text::npos) << out_.str();
    EXPECT_EQ(contents(), c.before);
  }
}

// Nothing is sent to a FIFO, even one with a reader waiting, nor to a socket or another
// user's file planted at a name; > still writes to a device such as /dev/null in place.
TEST_F(InterpreterTest, NothingIsWrittenIntoWhatIsPlantedAtAName) {
  write({{"a", "list"}});
  const Text fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // O_NONBLOCK lets this open return without waiting for a writer. The reader has to be there:
  // without one, a non-blocking open for writing fails by itself, and the test would pass without
  // any refusal by the interpreter.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Text socketPath = dir_ + "/socket";
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Strictly less, so that the terminating zero copied below also fits into the fixed array.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // bind is what creates the socket's name in the directory.
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* name : {"fifo", "socket"}) {
    for (const Text& line : {Text("cd > \"%TEMP%\\") + name + "\"", Text("copy /y \"%TEMP%\\a\" \"%TEMP%\\") + name + "\""}) {
      SCOPED_TRACE(line);
      out_.str("");
      err_.str("");
      EXPECT_NE(run(line), 0);
      // The message must name the path. The two streams are joined because cd and copy may report
      // on different ones.
      EXPECT_NE((out_.str() + err_.str()).find(dir_ + "/" + name), Text::npos) << out_.str() << err_.str();
      char byte;
      // The result is 0 when no writer has the FIFO open and -1 when one has it open but sent
      // nothing; 1 would mean that a byte came through.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes reached the FIFO";
    }
  }
  ::close(reader);
  ::close(listening);
  // Removed before contents() is called below, which would open the FIFO for reading and wait
  // there for a writer.
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  if (std::filesystem::exists("/dev/null")) {
    // The contrast with the next line is the point: a redirection may go to the device, while a
    // copy onto it must fail.
    EXPECT_EQ(run("cd > /dev/null"), 0) << err_.str();
    EXPECT_NE(run(R"(copy /y "%TEMP%\a" /dev/null)"), 0);
  }
  if (geteuid() == 0) {
    write({{"theirs", "old"}});
    ASSERT_EQ(chown((dir_ + "/theirs").c_str(), 65534, 65534), 0);
    // Everyone may write the file, so its permissions cannot be the reason for the refusal; its
    // owner must be.
    ASSERT_EQ(chmod((dir_ + "/theirs").c_str(), 0666), 0);
    EXPECT_NE(run(R"(cd > "%TEMP%\theirs")"), 0);
    EXPECT_EQ(contents()["theirs"], "old");
  }
}

// Every spelling of a name is the one variable of the process environment: the lower-case
// one wins, as environment("temp") takes it.
TEST_F(InterpreterTest, EverySpellingOfTempIsOneDirectory) {
  const Text lower = dir_ + "/lower", upper = dir_ + "/upper";
  ASSERT_EQ(mkdir(lower.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(upper.c_str(), 0700), 0);
  test_support::ScopedEnvironment lowerTemp("temp", lower);
  // Both spellings are set at once, to different directories, so the place where a file appears
  // shows which one was taken.
  test_support::ScopedEnvironment upperTemp("TEMP", upper);
  // %TEMP% matches the upper-case variable exactly and must still lead to lower. This differs from
  // the fixture's lookup(), where an exact match wins.
  EXPECT_EQ(interpreter::run(R"(cd > "%TEMP%\a")"), 0);
  // %Temp% is the exact name of neither variable. The copy can find a only if all spellings agree
  // with the line before.
  EXPECT_EQ(interpreter::run(R"(copy /y "%temp%\a" "%Temp%\b" > nul)"), 0);
  struct stat st;
  EXPECT_EQ(stat((lower + "/a").c_str(), &st), 0);
  EXPECT_EQ(stat((lower + "/b").c_str(), &st), 0);
  EXPECT_NE(stat((upper + "/a").c_str(), &st), 0);
}

}  // namespace
