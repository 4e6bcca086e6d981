// The state directory: where it is, and its file operations relative to the directory.
#include "state_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "test_support.h"

namespace {

using Variables = std::map<Text, Text>;

// The returned function holds its own copy of the map, so a temporary may be passed in. Names
// match exactly, letter case included, and a variable that is present but empty gives an empty
// Text, not nullopt.
state::Lookup lookupIn(const Variables& variables) {
  return [variables](const Text& name) -> std::optional<Text> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

#ifdef _WIN32
const Text kSeparator = "\\";
// The drive letter matters: isAbsolute asks for one on Windows, and the XDG_STATE_HOME row builds
// its absolute path from this value.
const Text kHome = "C:\\Users\\u";
#else
const Text kSeparator = "/";
const Text kHome = "/home/u";
#endif

// With kHome /home/u, the row with TEMP empty must fall through to /home/u/.local/state/dirpick.
// The XDG_STATE_HOME row points HOME elsewhere, so a path wrongly built from HOME would show.
TEST(StateDirectoryTest, LocationFollowsTempThenTheStateHome) {
  const struct {
    const char* what;
    Variables variables;
    Text path;
    bool made;
  } cases[] = {
      {"TEMP set", {{"temp", "/t"}, {"HOME", kHome}}, "/t", false},
      {"TEMP empty", {{"temp", ""}, {"HOME", kHome}}, kHome + kSeparator + ".local" + kSeparator + "state" +
                                                          kSeparator + "dirpick", true},
      {"XDG_STATE_HOME set", {{"XDG_STATE_HOME", kHome + kSeparator + "st"}, {"HOME", "/elsewhere"}},
       kHome + kSeparator + "st" + kSeparator + "dirpick", true},
      {"XDG_STATE_HOME relative", {{"XDG_STATE_HOME", "st"}, {"HOME", kHome}},
       kHome + kSeparator + ".local" + kSeparator + "state" + kSeparator + "dirpick", true},
      {"nothing set", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const state::Location where = state::locate(lookupIn(c.variables));
    EXPECT_EQ(where.path, c.path);
    EXPECT_EQ(where.madeWhenMissing, c.made);
  }
}

TEST(StateDirectoryTest, NoDirectoryWithoutTempOrHome) {
  state::Directory directory;
  Text message;
  EXPECT_FALSE(directory.open(lookupIn({}), message));
  EXPECT_NE(message.find("HOME"), Text::npos) << message;
}

// A failed open gives a marker text, which keeps a missing file apart from an empty one. The bytes
// are appended by length, so a NUL does not end the text.
Text readAll(const state::Directory& directory, const Text& name) {
  std::FILE* stream = directory.openForReading(name);
  if (stream == nullptr) return "<none>";
  Text text;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  std::fclose(stream);
  return text;
}

class StateDirectoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    Text message;
    ASSERT_TRUE(directory_.openPath(scratch_.path(), false, message)) << message;
  }
  test_support::TemporaryDirectory scratch_{"state dir"};
  state::Directory directory_;
};

TEST_F(StateDirectoryFilesTest, FilesAreReplacedReadLinkedAndRemoved) {
  EXPECT_EQ(directory_.replaceFile("list", "first\n"), 0);
  state::Directory::ReplaceOptions options;
  options.sync = true;
  options.locked = true;
  EXPECT_EQ(directory_.replaceFile("list", "second\n", options), 0);
  EXPECT_EQ(readAll(directory_, "list"), "second\n");
  EXPECT_EQ(directory_.makeDirectory("call"), 0);
  EXPECT_EQ(directory_.makeDirectory("call"), EEXIST);
  EXPECT_EQ(directory_.link("list", "call/list"), 0);
  EXPECT_EQ(readAll(directory_, "call/list"), "second\n");
  EXPECT_EQ(directory_.openForReading("call"), nullptr);
  // EACCES, not EISDIR: replaceFile gives this one value for a target that is not a regular file
  // of the user's, while removeFile below names the directory case.
  EXPECT_EQ(directory_.replaceFile("call", "x"), EACCES);
  EXPECT_EQ(directory_.removeFile("call"), EISDIR);
  // POSIX lets a system report a directory with entries as ENOTEMPTY or EEXIST, so the test asks
  // just for a failure. The link made above is the entry that keeps it from being empty.
  EXPECT_NE(directory_.removeDirectory("call"), 0);  // not empty
  EXPECT_EQ(directory_.removeFile("call/list"), 0);
  EXPECT_EQ(directory_.removeDirectory("call"), 0);
  EXPECT_EQ(directory_.removeFile("list"), 0);
  EXPECT_EQ(directory_.removeFile("list"), ENOENT);
  EXPECT_EQ(readAll(directory_, "list"), "<none>");
}

TEST_F(StateDirectoryFilesTest, NamesOutsideTheDirectoryAreRefused) {
  // The explicit length keeps the NUL in the last name; without it the Text would be a plain a, a
  // valid name. The third name enters a and then climbs two levels, ending above the directory.
  for (const Text& name : {Text(), Text("../x"), Text("a/../../x"), Text("/etc/passwd"), Text("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(directory_.replaceFile(name, "x"), EINVAL);
    EXPECT_EQ(directory_.openForReading(name), nullptr);
    EXPECT_EQ(directory_.removeFile(name), EINVAL);
    EXPECT_EQ(directory_.makeDirectory(name), EINVAL);
    state::FileLock lock;
    EXPECT_EQ(directory_.lock(name, lock), EINVAL);
  }
}

TEST_F(StateDirectoryFilesTest, LockIsHeldUntilItGoes) {
  state::FileLock lock;
  ASSERT_EQ(directory_.lock("record.lock", lock), 0);
  EXPECT_TRUE(lock.held());
  state::FileLock moved = std::move(lock);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(moved.held());
  // Without waiting: refused while another holds it, had once it is given back.
  state::FileLock second;
  // Both requests come from this process, so the lock must count per open and not per process, or
  // this one would be granted.
  EXPECT_EQ(directory_.lock("record.lock", second, false), EWOULDBLOCK);
  EXPECT_FALSE(second.held());
  // Assigning an empty lock must release what moved held, or the next request would still get
  // EWOULDBLOCK.
  moved = state::FileLock();
  EXPECT_EQ(directory_.lock("record.lock", second, false), 0);
  EXPECT_TRUE(second.held());
}

}  // namespace
