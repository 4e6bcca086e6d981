#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "directory_source.h"
#include "scan_platform.h"
#include "test_support.h"

namespace listscan {
namespace {

class PosixSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_EQ(source_->openRoot(scratch_.path()), 0);
    cursor_ = source_->makeCursor();
  }

  Text at(const Text& name) const { return scratch_.path() + "/" + name; }
  void directory(const Text& name) { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0) << name; }

  // The place of the directory below the root named by names; the same names give the same
  // directory (the same ids) for the whole test.
  Place placeOf(const std::vector<Text>& names) {
    Place place;
    Text key;
    for (const Text& name : names) {
      key += "/" + name;
      auto [found, added] = ids_.emplace(key, ids_.size() + 1);
      place.steps.push_back({found->second, &*names_.insert(name).first});
    }
    return place;
  }

  Listing read(const std::vector<Text>& names, bool all = false, bool withNames = true, Cursor* cursor = nullptr) {
    Listing listing;
    source_->read(cursor != nullptr ? *cursor : *cursor_, placeOf(names), all, withNames, listing);
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
  }

  test_support::TemporaryDirectory scratch_{"listscan-source"};
  std::unique_ptr<DirectorySource> source_ = makePlatformSource();
  std::unique_ptr<Cursor> cursor_;
  std::map<Text, std::uint64_t> ids_;
  std::set<Text> names_;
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
    const Listing listing = read({}, c.all);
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
  EXPECT_EQ(read({"d"}, false, false).status, OpenStatus::ok);
  EXPECT_EQ(read({"link"}).status, OpenStatus::unreadable);  // never followed
  EXPECT_EQ(read({"link", "x"}).status, OpenStatus::unreadable);
  EXPECT_EQ(read({"file"}).status, OpenStatus::unreadable);
  EXPECT_EQ(read({"missing"}).status, OpenStatus::unreadable);
  struct stat top, proc;
  if (stat("/", &top) == 0 && stat("/proc", &proc) == 0 && top.st_dev != proc.st_dev) {
    const auto whole = makePlatformSource();
    ASSERT_EQ(whole->openRoot("/"), 0);
    Listing listing;
    const Text name = "proc";
    whole->read(*whole->makeCursor(), Place{0, {{1, &name}}}, false, true, listing);
    EXPECT_EQ(listing.status, OpenStatus::otherFileSystem);
  }
}

// Deeper than the handles a cursor keeps open, then back up to a sibling near the root: both
// reached a name at a time, at a depth whose path is longer than the system takes.
TEST_F(PosixSourceTest, DeepDirectoriesAreReachedFromTheHandlesKept) {
  const Text name(255, 'n');
  std::vector<Text> names;
  int fd = open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 24; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    ASSERT_EQ(mkdirat(fd, "side", 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    names.push_back(name);
  }
  ASSERT_EQ(mkdirat(fd, "last", 0755), 0);
  close(fd);
  for (std::size_t depth = 1; depth <= names.size(); ++depth) {
    const Listing listing = read(std::vector<Text>(names.begin(), names.begin() + static_cast<long>(depth)));
    ASSERT_EQ(listing.status, OpenStatus::ok) << depth;
    const std::vector<Text> expected = depth == names.size() ? std::vector<Text>{"last"} : std::vector<Text>{name, "side"};
    EXPECT_EQ(listing.names, expected);
  }
  EXPECT_EQ(read({name, name, "side"}).status, OpenStatus::ok);
  EXPECT_EQ(read(names).names, std::vector<Text>{"last"});
  EXPECT_EQ(system(("rm -rf '" + scratch_.path() + "/" + name + "'").c_str()), 0);
}

// A directory swapped for a link to a directory outside the root: a cursor that holds the
// directory's handle goes on below the directory it opened; one that must open it afresh
// meets the link and goes no further.
TEST_F(PosixSourceTest, ASwappedParentIsNeverFollowed) {
  directory("a");
  directory("a/b");
  directory("outside");
  directory("outside/b");
  EXPECT_EQ(read({"a"}).names, std::vector<Text>{"b"});
  ASSERT_EQ(rename(at("a").c_str(), at("moved").c_str()), 0);
  ASSERT_EQ(symlink(at("outside").c_str(), at("a").c_str()), 0);
  ASSERT_EQ(mkdir(at("moved/b/mine").c_str(), 0755), 0);
  EXPECT_EQ(read({"a", "b"}).names, std::vector<Text>{"mine"});
  const auto fresh = source_->makeCursor();
  EXPECT_EQ(read({"a", "b"}, false, true, fresh.get()).status, OpenStatus::unreadable);
}

// Out of file handles: the read fails with the error, it does not pass for unreadable.
TEST_F(PosixSourceTest, RunningOutOfHandlesFails) {
  directory("d");
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int next = dup(0);
  ASSERT_NE(next, -1);
  close(next);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const Listing listing = read({"d"});
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(listing.status, OpenStatus::failed);
  EXPECT_EQ(listing.error, EMFILE);
}

TEST_F(PosixSourceTest, UnreadableDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  directory("locked");
  ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
  EXPECT_EQ(read({"locked"}).status, OpenStatus::unreadable);
  chmod(at("locked").c_str(), 0755);
}

// A directory handed over as an open descriptor (as jdtool pins the state directory) shows
// in messages by its own path; other paths stay as they are.
TEST(ShownPath, ADescriptorPathShowsTheDirectoryItNames) {
  test_support::ScratchTemp scratch{"shown_path_test"};
  const int fd = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  char real[4096];
  ASSERT_NE(realpath(scratch.path().c_str(), real), nullptr);
  const Text through = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(shownPath(through + "/Quor$5.00"), Text(real) + "/Quor$5.00");
  EXPECT_EQ(shownPath(through), Text(real));
  EXPECT_EQ(shownPath("/proc/self/fd/99999/x"), "/proc/self/fd/99999/x");
  EXPECT_EQ(shownPath("/home/u/Quor$5.00"), "/home/u/Quor$5.00");
  close(fd);
}

}  // namespace
}  // namespace listscan
