#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "directory_source.h"
#include "test_support.h"

namespace listscan {
namespace {

class PosixSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  Text at(const Text& name) const { return scratch_.path() + "/" + name; }
  void directory(const Text& name) { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0) << name; }

  Listing read(const Text& path, bool all, bool withNames = true) {
    Listing listing;
    source_->read(path, source_->rootDevice(scratch_.path()), all, withNames, listing);
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
  }

  test_support::TemporaryDirectory scratch_{"listscan-source"};
  std::unique_ptr<DirectorySource> source_ = makePlatformSource();
};

TEST_F(PosixSourceTest, ListsSubdirectoriesAndCountsWhatIsLeftOut) {
  for (const char* name : {"plain", ".hidden", "with\nfeed", "ends\r", "in\rside", "back\\slash", "-dash"}) {
    directory(name);
  }
  ASSERT_EQ(symlink(at("plain").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
  const int fd = open(at("file").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_NE(fd, -1);
  close(fd);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);

  struct Case {
    bool all;
    std::vector<Text> names;
    std::uint64_t hidden;
  } cases[] = {
      {false, {"-dash", "back\\slash", "in\rside", "plain"}, 1},
      {true, {"-dash", ".hidden", "back\\slash", "in\rside", "plain"}, 0},
  };
  for (const Case& c : cases) {
    const Listing listing = read(scratch_.path(), c.all);
    EXPECT_EQ(listing.status, OpenStatus::ok);
    EXPECT_EQ(listing.names, c.names);
    EXPECT_EQ(listing.leftOut.hidden, c.hidden);
    EXPECT_EQ(listing.leftOut.links, 2u);
    EXPECT_EQ(listing.leftOut.unfitNames, 2u);
    EXPECT_EQ(listing.leftOut.unspellable, 0u);
  }
}

TEST_F(PosixSourceTest, StatusOfLinksFilesMissingAndForeignDirectories) {
  directory("d");
  ASSERT_EQ(symlink(at("d").c_str(), at("link").c_str()), 0);
  const int fd = open(at("file").c_str(), O_CREAT | O_WRONLY, 0644);
  close(fd);
  EXPECT_EQ(read(at("d"), false, false).status, OpenStatus::ok);
  EXPECT_EQ(read(at("link"), false).status, OpenStatus::unreadable);  // never followed
  EXPECT_EQ(read(at("file"), false).status, OpenStatus::unreadable);
  EXPECT_EQ(read(at("missing"), false).status, OpenStatus::unreadable);
  Listing listing;
  source_->read(at("d"), source_->rootDevice(scratch_.path()) + 1, false, true, listing);
  EXPECT_EQ(listing.status, OpenStatus::otherFileSystem);
}

TEST_F(PosixSourceTest, PathsLongerThanTheSystemsLimitAreRead) {
  const Text name(255, 'n');
  Text path = scratch_.path();
  for (int depth = 0; depth < 24; ++depth) path += "/" + name;  // about 6 KB
  // Made a piece at a time with mkdirat, since mkdir takes no path this long.
  int fd = open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 24; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_EQ(mkdirat(fd, "last", 0755), 0);
  close(fd);
  const Listing listing = read(path, false);
  EXPECT_EQ(listing.status, OpenStatus::ok);
  EXPECT_EQ(listing.names, std::vector<Text>{"last"});
  // Taken down from the bottom, a piece at a time, for the same reason.
  for (int depth = 24; depth >= 0; --depth) {
    int parent = open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int k = 0; k < depth; ++k) {
      const int next = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(parent);
      parent = next;
    }
    unlinkat(parent, depth == 24 ? "last" : name.c_str(), AT_REMOVEDIR);
    close(parent);
  }
}

TEST_F(PosixSourceTest, UnreadableDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  directory("locked");
  ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
  EXPECT_EQ(read(at("locked"), false).status, OpenStatus::unreadable);
  chmod(at("locked").c_str(), 0755);
}

}  // namespace
}  // namespace listscan
