/*
 * Runs walk over directory trees held in memory and compares the lines, counts and failures with
 * expected values. A test fills FakeSource::tree, walk opens the roots and reads listings through
 * that source, and a LineSink gathers the lines or stops the walk. Many tests repeat the same walk
 * over kConfigurations, so a result that shifts with the thread count or the read-ahead limit
 * fails. The random tree has no handwritten answer; expectedLines computes it by plain recursion.
 * The last two tests check the name order and the line-fitting rule directly, without a walk.
 */
#include "scan_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace listscan {
namespace {

// A tree held in memory: each directory's status, the names it lists and what it leaves out.
// Records how often each directory was read whole, from any thread.
class FakeSource final : public DirectorySource {
 public:
  // The defaults describe a directory that opens, is empty and leaves nothing out, so a test sets
  // only what differs.
  struct Directory {
    OpenStatus status = OpenStatus::ok;
    int error = 0;
    std::vector<Text> names;
    LeftOutEntries leftOut;
  };

  char separator() const override { return '/'; }
  std::size_t pathLimit() const override { return limit; }
  // Only presence in the tree is checked, not the status. A root marked unreadable therefore opens
  // here and fails later in read, which is how the tests tell the two kinds of root failure apart.
  int openRoot(const Text& path) override {
    if (tree.count(path) == 0) return ENOENT;
    roots.push_back(path);
    return 0;
  }
  std::unique_ptr<Cursor> makeCursor() override { return std::make_unique<Cursor>(); }

  void read(Cursor&, const Place& place, bool, bool withNames, Listing& listing) override {
    Text path = roots.at(place.root);
    // Rebuilds the full path from the root and the step names, since the tree is keyed by full
    // path. The check on the last character keeps the root "/" from giving "//ok" instead of
    // "/ok".
    for (const Step& step : place.steps) path += (path.back() == '/' ? "" : "/") + *step.name;
    // Clears whatever an earlier read left in the caller's listing, so the early returns below
    // can't pass on old names or counts.
    listing = Listing();
    const auto found = tree.find(path);
    if (found == tree.end()) return;  // unreadable
    listing.status = found->second.status;
    listing.error = found->second.error;
    // A status probe ends here, before the counter, so wholeReads counts only reads that deliver
    // names. Names under a directory that isn't ok are never handed out.
    if (!withNames || listing.status != OpenStatus::ok) return;
    listing.names = found->second.names;
    listing.leftOut = found->second.leftOut;
    // Several reader threads may arrive here at once and the map is shared, so the increment needs
    // the lock. The tree lookups above go without it because the tests don't change the tree
    // during a walk.
    std::lock_guard<std::mutex> lock(mutex_);
    ++wholeReads[path];
  }

  std::map<Text, Directory> tree;
  std::map<Text, int> wholeReads;
  // Place::root indexes this list, which openRoot extends and nothing clears. A source walked
  // repeatedly must get the same roots each time, or old entries would answer for new ones.
  std::vector<Text> roots;
  std::size_t limit = 4095;

 private:
  std::mutex mutex_;
};

// Keeps the lines in arrival order and can refuse one. The refused line is stored before the
// answer is given: with refuseAfter at 2, the third line returns false and lines holds three. A
// negative value refuses nothing.
class Collector final : public LineSink {
 public:
  bool line(const Text& path) override {
    lines.push_back(path);
    return refuseAfter < 0 || static_cast<int>(lines.size()) <= refuseAfter;
  }
  std::vector<Text> lines;
  int refuseAfter = -1;
};

// The order of the lines, said directly: a directory's subdirectories that open, sorted, then
// the same for each of them.
void expectedLines(const FakeSource& source, const Text& path, std::vector<Text>& out) {
  // The starting path itself is never added, only what lies below it. Exclusions, the path limit
  // and left-out entries are not modelled, so this suits only trees without them.
  const auto found = source.tree.find(path);
  if (found == source.tree.end() || found->second.status != OpenStatus::ok) return;
  std::vector<Text> names = found->second.names;
  std::sort(names.begin(), names.end(), nameBefore);
  std::vector<Text> open;
  for (const Text& name : names) {
    const Text child = (path == "/" ? path : path + "/") + name;
    const auto entry = source.tree.find(child);
    if (entry != source.tree.end() && entry->second.status == OpenStatus::ok) {
      out.push_back(child);
      open.push_back(child);
    }
  }
  // Recursion starts only after all the siblings have been added; recursing inside the loop above
  // would put a child's subtree between its siblings.
  for (const Text& child : open) expectedLines(source, child, out);
}

// A fake tree from rows of a path and the names it lists.
std::map<Text, FakeSource::Directory> treeOf(const std::vector<std::pair<Text, std::vector<Text>>>& rows) {
  // Only paths with a row of their own get an entry. A name that is listed but has no row reads as
  // unreadable, like a directory that vanished after its parent was listed.
  std::map<Text, FakeSource::Directory> tree;
  for (const auto& [path, names] : rows) tree[path].names = names;
  return tree;
}

// Fields are all, threads, readAheadLimit and exclusions. The limits cover three situations: 4
// MiB, ample for these small trees; zero; and 300 bytes, small enough that readers can reach it in
// the middle of a walk.
const WalkSettings kConfigurations[] = {
    {false, 1, 4u << 20, {}},
    {false, 4, 4u << 20, {}},
    {false, 8, 4u << 20, {}},
    {false, 1, 0, {}},  // no read-ahead: statuses are probed, names read in turn
    {false, 8, 0, {}},
    {false, 8, 300, {}},
};

TEST(WalkTest, ListsEachDirectorysChildrenTogetherThenTheirSubtreesInOrder) {
  FakeSource source;
  source.tree = treeOf({
      {"/r", {"b", "a", "C"}},
      {"/r/a", {"y", "x"}},
      {"/r/a/x", {"deep"}},
      {"/r/a/x/deep", {}},
      {"/r/a/y", {}},
      {"/r/b", {"z"}},
      {"/r/b/z", {}},
      {"/r/C", {}},
  });
  // Case is folded, so C follows b, where plain byte order would put it first. The whole subtree
  // of a, down to deep, comes before z, the only child of b.
  const std::vector<Text> expected = {"/r/a",   "/r/b",   "/r/C",          "/r/a/x",
                                      "/r/a/y", "/r/a/x/deep", "/r/b/z"};
  for (const WalkSettings& settings : kConfigurations) {
    Collector sink;
    const WalkResult result = walk(source, {"/r"}, settings, sink);
    EXPECT_EQ(sink.lines, expected) << settings.threads << " threads, limit " << settings.readAheadLimit;
    EXPECT_EQ(result.counts.directories, expected.size());
    EXPECT_FALSE(result.stopped);
  }
}

TEST(WalkTest, CountsWhatIsLeftOutAndWalksNothingBelowIt) {
  FakeSource source;
  source.tree = treeOf({
      {"/", {"ok", "locked", "mounted", "gone"}},
      {"/ok", {"inner"}},
      {"/ok/inner", {}},
      {"/locked", {"never"}},
      {"/locked/never", {}},
      {"/mounted", {"never"}},
      {"/mounted/never", {}},
  });
  source.tree["/locked"].status = OpenStatus::unreadable;
  source.tree["/mounted"].status = OpenStatus::otherFileSystem;
  // The two leftOut values add up field by field: 2+1 hidden, 3+0 links, 1+0 unfit names and 0+4
  // unspellable, which are the totals expected below.
  source.tree["/"].leftOut = {2, 3, 1, 0};
  source.tree["/ok"].leftOut = {1, 0, 0, 4};
  for (const WalkSettings& settings : kConfigurations) {
    Collector sink;
    const WalkResult result = walk(source, {"/"}, settings, sink);
    EXPECT_EQ(sink.lines, (std::vector<Text>{"/ok", "/ok/inner"}));
    EXPECT_EQ(result.counts.unreadable, 2u);  // /locked, and /gone that vanished
    EXPECT_EQ(result.counts.otherFileSystems, 1u);
    EXPECT_EQ(result.counts.leftOut.hidden, 3u);
    EXPECT_EQ(result.counts.leftOut.links, 3u);
    EXPECT_EQ(result.counts.leftOut.unfitNames, 1u);
    EXPECT_EQ(result.counts.leftOut.unspellable, 4u);
  }
}

TEST(WalkTest, RootsInTheirOrder) {
  FakeSource source;
  // The roots are given against name order, so sorting them would swap the two lines and fail the
  // test.
  source.tree = treeOf({{"/b", {"one"}}, {"/b/one", {}}, {"/a", {"two"}}, {"/a/two", {}}});
  Collector sink;
  const WalkResult result = walk(source, {"/b", "/a"}, {false, 4, 4u << 20, {}}, sink);
  EXPECT_EQ(sink.lines, (std::vector<Text>{"/b/one", "/a/two"}));
  EXPECT_EQ(result.failure, WalkFailure::none);
  EXPECT_FALSE(result.stopped);
}

// A root that cannot be read or gives nothing, and a directory the system could not read,
// end the walk: it never passes for a smaller tree.
TEST(WalkTest, FailuresEndTheWalk) {
  // In all but one case a good root comes first, so the failure must be reported for the later
  // root or directory and not for the first one. An error of 0 means the failure carries no system
  // error code.
  struct Case {
    const char* what;
    std::vector<Text> roots;
    WalkFailure failure;
    int error;
    Text path;
  } cases[] = {
      {"a root that does not open", {"/a", "/missing"}, WalkFailure::rootUnreadable, ENOENT, "/missing"},
      {"a root that cannot be listed", {"/a", "/locked"}, WalkFailure::rootUnreadable, 0, "/locked"},
      {"a root with nothing to list", {"/a", "/empty"}, WalkFailure::rootEmpty, 0, "/empty"},
      {"a root with only unreadable directories", {"/shut"}, WalkFailure::rootEmpty, 0, "/shut"},
      {"out of handles below a root", {"/a", "/r"}, WalkFailure::resource, EMFILE, "/r/x/deep"},
  };
  FakeSource source;
  source.tree = treeOf({{"/a", {"one"}},
                        {"/a/one", {}},
                        {"/locked", {}},
                        {"/empty", {}},
                        {"/shut", {"x"}},
                        {"/shut/x", {}},
                        {"/r", {"x", "y"}},
                        {"/r/x", {"deep"}},
                        {"/r/x/deep", {}},
                        {"/r/y", {}}});
  source.tree["/locked"].status = OpenStatus::unreadable;
  source.tree["/shut/x"].status = OpenStatus::unreadable;
  source.tree["/r/x/deep"].status = OpenStatus::failed;
  source.tree["/r/x/deep"].error = EMFILE;
  for (const Case& c : cases) {
    for (const WalkSettings& settings : kConfigurations) {
      // The cases name different roots and openRoot only appends, so a shared source would resolve
      // root indexes to roots of earlier cases.
      FakeSource fresh;
      fresh.tree = source.tree;
      Collector sink;
      const WalkResult result = walk(fresh, c.roots, settings, sink);
      EXPECT_TRUE(result.stopped) << c.what;
      EXPECT_EQ(result.failure, c.failure) << c.what;
      EXPECT_EQ(result.error, c.error) << c.what;
      EXPECT_EQ(result.path, c.path) << c.what;
    }
  }
}

// A path longer than the limit is left out and counted, and nothing below it walked.
TEST(WalkTest, PathsPastTheLimitAreLeftOut) {
  FakeSource source;
  source.tree = treeOf({{"/r", {"ab", "abcd"}}, {"/r/ab", {"c"}}, {"/r/ab/c", {"d"}}, {"/r/ab/c/d", {}}, {"/r/abcd", {"e"}}, {"/r/abcd/e", {}}});
  // The limit is inclusive: both paths that fit are exactly 7 characters long. All the directories
  // exist in the tree, so only their length can leave the other two out.
  source.limit = 7;  // "/r/ab/c" and "/r/abcd" fit, "/r/ab/c/d" and "/r/abcd/e" do not
  for (const WalkSettings& settings : kConfigurations) {
    Collector sink;
    const WalkResult result = walk(source, {"/r"}, settings, sink);
    EXPECT_EQ(sink.lines, (std::vector<Text>{"/r/ab", "/r/abcd", "/r/ab/c"}));
    EXPECT_EQ(result.counts.tooLong, 2u);
  }
}

// An excluded directory is left out with everything below it, and counted.
TEST(WalkTest, ExclusionsByNameAndByPath) {
  FakeSource source;
  source.tree = treeOf({{"/r", {"app", "node_modules", "build"}},
                        {"/r/app", {"node_modules", "build", "src"}},
                        {"/r/app/node_modules", {"dep"}},
                        {"/r/app/node_modules/dep", {}},
                        {"/r/app/build", {}},
                        {"/r/app/src", {}},
                        {"/r/node_modules", {"x"}},
                        {"/r/node_modules/x", {}},
                        {"/r/build", {}}});
  struct Case {
    std::vector<Text> exclusions;
    std::vector<Text> lines;
    std::uint64_t excluded;
  } cases[] = {
      {{"node_modules"}, {"/r/app", "/r/build", "/r/app/build", "/r/app/src"}, 2},
      {{"node_*", "/r/app/build"}, {"/r/app", "/r/build", "/r/app/src"}, 3},
      {{"*/build"}, {"/r/app", "/r/node_modules", "/r/app/node_modules", "/r/app/src", "/r/app/node_modules/dep",
                     "/r/node_modules/x"}, 2},
      {{"[ab]*"}, {"/r/node_modules", "/r/node_modules/x"}, 2},
      {{"?"}, {"/r/app", "/r/build", "/r/node_modules", "/r/app/build", "/r/app/node_modules", "/r/app/src",
               "/r/app/node_modules/dep"}, 1},  // x
  };
  for (const Case& c : cases) {
    for (const WalkSettings& base : kConfigurations) {
      WalkSettings settings = base;
      settings.exclusions = c.exclusions;
      Collector sink;
      const WalkResult result = walk(source, {"/r"}, settings, sink);
      EXPECT_EQ(sink.lines, c.lines) << c.exclusions.front();
      EXPECT_EQ(result.counts.excluded, c.excluded) << c.exclusions.front();
    }
  }
}

TEST(WalkTest, ARefusedLineStopsTheWalk) {
  FakeSource source;
  source.tree = treeOf({{"/r", {"a", "b", "c"}}, {"/r/a", {"x"}}, {"/r/a/x", {}}, {"/r/b", {}}, {"/r/c", {}}});
  // The tree gives four lines. Refusals hit the first, the third and the fourth; the last shows
  // that stopped is set even when no further line would have come.
  for (int refuse : {0, 2, 3}) {
    Collector sink;
    sink.refuseAfter = refuse;
    const WalkResult result = walk(source, {"/r"}, {false, 4, 4u << 20, {}}, sink);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(sink.lines.size(), static_cast<std::size_t>(refuse + 1));
  }
}

// A sink that asks to stop (the user interrupted) while directories are still being read.
TEST(WalkTest, TheSinkCanStopTheWalkWhileNoLineComes) {
  FakeSource source;
  for (int i = 0; i < 40; ++i) {
    Text path = "/r/d";
    path += std::to_string(i);
    // Cuts the leading "/r/" off, so "/r/d0" is listed under its parent as "d0".
    source.tree["/r"].names.push_back(path.substr(3));
    // The lookup alone inserts an empty directory that opens. Without the entry the name would
    // read as unreadable.
    source.tree[path];
  }
  class Stopper final : public LineSink {
   public:
    bool line(const Text&) override {
      ++lines;
      return true;
    }
    // Answers true twice and false on the third call. An asked count of exactly 3 thus also shows
    // that the walk doesn't ask again after being told to stop.
    bool waiting() override { return ++asked < 3; }
    int lines = 0;
    int asked = 0;
  };
  // One thread reads every directory itself, so the sink is asked after each; with more,
  // whether the writing thread reads or waits depends on the readers' speed.
  for (const WalkSettings& settings : {WalkSettings{false, 1, 4u << 20, {}}, WalkSettings{false, 1, 0, {}}}) {
    Stopper sink;
    const WalkResult result = walk(source, {"/r"}, settings, sink);
    EXPECT_TRUE(result.stopped) << settings.threads << " threads";
    EXPECT_EQ(sink.asked, 3);
    EXPECT_EQ(sink.lines, 0);  // the first lines wait for all 40 statuses
  }
}

// A random tree of a few thousand directories, some of them unreadable: every configuration
// gives the directly computed lines, and every directory is read whole exactly once.
TEST(WalkTest, AnyNumberOfThreadsGivesTheSameLines) {
  // The fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(12);
  FakeSource source;
  std::vector<Text> open = {"/t"};
  source.tree["/t"];
  // The counter moves only when a directory is added, so name collisions are retried and the tree
  // ends with exactly 4000 directories below /t.
  for (int made = 0; made < 4000;) {
    // Parents come only from directories that open, so nothing is ever placed below an unreadable
    // one and open lists exactly the directories whose names must be read.
    const Text parent = open[random() % open.size()];
    // Both cases of a and b, together with punctuation, make siblings such as "a1" and "A1"
    // possible, which exercises the tie-break of the name order.
    const Text name = std::string(1, "aAbB_.z~"[random() % 8]) + std::to_string(random() % 50);
    const Text path = parent + "/" + name;
    if (source.tree.count(path) != 0) continue;
    source.tree[parent].names.push_back(name);
    source.tree[path].status = random() % 20 == 0 ? OpenStatus::unreadable : OpenStatus::ok;
    if (source.tree[path].status == OpenStatus::ok) open.push_back(path);
    ++made;
  }
  std::vector<Text> expected;
  expectedLines(source, "/t", expected);
  for (const WalkSettings& settings : kConfigurations) {
    // The source is shared by all configurations, so counts kept from the previous walk would make
    // the reads come out as 2.
    source.wholeReads.clear();
    Collector sink;
    walk(source, {"/t"}, settings, sink);
    EXPECT_EQ(sink.lines, expected) << settings.threads << " threads, limit " << settings.readAheadLimit;
    EXPECT_EQ(source.wholeReads.size(), open.size());
    for (const auto& [path, reads] : source.wholeReads) ASSERT_EQ(reads, 1) << path;
  }
}

TEST(NameOrderTest, FoldsLettersThenBreaksTiesByBytes) {
  // "a" before "B" needs folding, and "z" before "_" shows that it folds to upper case, since a
  // lower-case z has a higher byte than the underscore. "A" before "a" is the tie settled by
  // bytes. The pairs with \x80 and \xff require bytes to compare as unsigned.
  struct Case {
    Text before, after;
  } cases[] = {
      {"a", "B"},  {"B", "c"},   {"A", "a"},  {"Abc", "abc"}, {"a", "aa"},    {"", "a"},
      {"Z", "_"},  {"z", "_"},   {"9", "A"},  {"a b", "ab"},  {"x\x7f", "x\x80"}, {"\xc3\xa9", "\xff"},
      {"$x", "-x"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(nameBefore(c.before, c.after)) << c.before << " < " << c.after;
    // The reverse must be false, and so must a name against itself below, because std::sort
    // requires a strict ordering.
    EXPECT_FALSE(nameBefore(c.after, c.before)) << c.after << " < " << c.before;
  }
  EXPECT_FALSE(nameBefore("same", "same"));
}

TEST(NameOrderTest, NamesThatALineCannotHold) {
  // A line feed is refused anywhere in a name, a carriage return only as the last character. A
  // lone "\r" is therefore refused, while "with\rinside" fits.
  struct Case {
    Text name;
    bool fits;
  } cases[] = {
      {"plain", true}, {"with\rinside", true}, {"\r", false},      {"ends\r", false},
      {"line\nfeed", false}, {"\n", false},   {"tab\there", true}, {" blank ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(fitsInLine(c.name), c.fits) << c.name;
}

}  // namespace
}  // namespace listscan
