// The POSIX state directory: made private, refused when others may write it, and pinned:
// what happens to its path after the open changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "state_directory.h"
#include "test_support.h"

namespace {

class StateDirectoryPosixTest : public ::testing::Test {
 protected:
  // With an empty path, at("file") would be "/file", so the test must stop before it touches the
  // root directory.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  Text at(const Text& name) const { return scratch_.path() + "/" + name; }
  static mode_t modeOf(const Text& path) {
    struct stat info;
    // lstat looks at a link itself. A missing file gives 0, which matches none of the modes
    // expected below.
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  test_support::TemporaryDirectory scratch_{"state dir"};
};

TEST_F(StateDirectoryPosixTest, MissingDirectoriesAreMadePrivate) {
  // With no umask the 0700 expected below can come only from the mode that openPath asks for.
  const mode_t oldMask = umask(0);
  state::Directory directory;
  Text message;
  EXPECT_TRUE(directory.openPath(at("state/deeper/dirpick"), true, message)) << message;
  umask(oldMask);
  for (const char* made : {"state", "state/deeper", "state/deeper/dirpick"}) EXPECT_EQ(modeOf(at(made)), 0700u) << made;
  state::Directory notMade;
  EXPECT_FALSE(notMade.openPath(at("elsewhere/dirpick"), false, message));
  EXPECT_NE(message.find("elsewhere/dirpick"), Text::npos) << message;
  // Without create not even the first missing component is made.
  EXPECT_NE(access(at("elsewhere").c_str(), F_OK), 0);
}

TEST_F(StateDirectoryPosixTest, DirectoriesOthersMayWriteAreRefused) {
  const struct {
    // Reading by others is accepted (0755), writing by group or others is not. The sticky bit of
    // 01777 makes no difference, and 0702 has the write bit for others alone.
    mode_t mode;
    bool accepted;
  } cases[] = {{0700, true}, {0755, true}, {0770, false}, {0777, false}, {01777, false}, {0702, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(scratch_.path().c_str(), c.mode), 0);
    state::Directory directory;
    Text message;
    EXPECT_EQ(directory.openPath(scratch_.path(), false, message), c.accepted) << message;
    if (!c.accepted) {
      EXPECT_NE(message.find("written by others"), Text::npos) << message;
    }
  }
  chmod(scratch_.path().c_str(), 0700);
}

TEST_F(StateDirectoryPosixTest, AFileIsNoDirectory) {
  std::FILE* file = std::fopen(at("file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  state::Directory directory;
  Text message;
  // Here create must not matter: the name exists, so the open fails with something other than
  // ENOENT and nothing is made.
  EXPECT_FALSE(directory.openPath(at("file"), true, message));
  EXPECT_FALSE(directory.openPath(at("file/below"), true, message));
}

// A link of the user's own on the way is followed (relative and absolute targets, a chain);
// once open, repointing the link moves no file of the run.
TEST_F(StateDirectoryPosixTest, OwnLinksAreFollowedAndTheDirectoryStaysPinned) {
  ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(at("decoy").c_str(), 0700), 0);
  ASSERT_EQ(symlink("real", at("relative").c_str()), 0);
  // The chain is absolute -> scratch path/relative -> real: the first link restarts the walk at
  // "/", the second goes on from the directory that holds it.
  ASSERT_EQ(symlink(at("relative").c_str(), at("absolute").c_str()), 0);
  // Points to itself, so following it ends only when the link budget is used up.
  ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
  state::Directory directory;
  Text message;
  ASSERT_TRUE(directory.openPath(at("absolute"), false, message)) << message;
  // The link is turned to decoy while the directory is open; the file must still land in real,
  // which the descriptor refers to.
  ASSERT_EQ(unlink(at("relative").c_str()), 0);
  ASSERT_EQ(symlink("decoy", at("relative").c_str()), 0);
  EXPECT_EQ(directory.replaceFile("list", "x\n"), 0);
  EXPECT_EQ(access(at("real/list").c_str(), F_OK), 0);
  EXPECT_NE(access(at("decoy/list").c_str(), F_OK), 0);
  state::Directory looped;
  EXPECT_FALSE(looped.openPath(at("loop"), true, message));
}

// At a file's name a link, a FIFO or a socket is neither read nor replaced, and nothing
// outside the directory is touched.
TEST_F(StateDirectoryPosixTest, OnlyRegularFilesAreReadOrReplaced) {
  ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
  std::FILE* outside = std::fopen(at("outside").c_str(), "w");
  ASSERT_NE(outside, nullptr);
  std::fputs("precious", outside);
  std::fclose(outside);
  ASSERT_EQ(symlink(at("outside").c_str(), at("dir/link").c_str()), 0);
  ASSERT_EQ(mkfifo(at("dir/fifo").c_str(), 0600), 0);
  state::Directory directory;
  Text message;
  ASSERT_TRUE(directory.openPath(at("dir"), false, message)) << message;
  for (const char* name : {"link", "fifo"}) {
    SCOPED_TRACE(name);
    // The link already fails at the open. The FIFO opens and is refused by its type; without
    // O_NONBLOCK the test would hang here, as nothing writes to it.
    EXPECT_EQ(directory.openForReading(name), nullptr);
    // Refused by the look at the existing name, before a temporary file is made.
    EXPECT_EQ(directory.replaceFile(name, "attack"), EACCES);
    state::FileLock lock;
    EXPECT_NE(directory.lock(name, lock), 0);
  }
  // Removing is allowed for a link, and takes away the link only: the file it points to must still
  // be there.
  EXPECT_EQ(directory.removeFile("link"), 0);
  EXPECT_EQ(access(at("outside").c_str(), F_OK), 0);
  EXPECT_EQ(modeOf(at("dir/fifo")), 0600u);
}

TEST_F(StateDirectoryPosixTest, ReplacedFilesArePrivateAndLeaveNoTemporary) {
  state::Directory directory;
  Text message;
  ASSERT_TRUE(directory.openPath(scratch_.path(), false, message)) << message;
  std::FILE* old = std::fopen(at("list").c_str(), "w");
  ASSERT_NE(old, nullptr);
  std::fclose(old);
  // Wide open on purpose: the mode of the old file must not pass to its replacement.
  ASSERT_EQ(chmod(at("list").c_str(), 0666), 0);
  EXPECT_EQ(directory.replaceFile("list", "new\n"), 0);
  EXPECT_EQ(modeOf(at("list")), 0600u);
  // Without write permission no temporary file can be made, so the replacement fails though the
  // list itself is writable. Root is not held back by the mode and is left out.
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0500), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(directory.replaceFile("list", "newer\n"), EACCES);
  }
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0700), 0);
  // The iterator skips "." and ".." but not other names with a leading dot, so a temporary file
  // left by either call would be counted beside the list.
  const auto entries = std::distance(std::filesystem::directory_iterator(scratch_.path()),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

}  // namespace
