// The record of visits: its text, the ageing rule and the changes through a state directory.
#include "visit_record.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A fixed time keeps the ages below independent of the clock.
constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kDay = 24 * 60 * 60;

#ifdef _WIN32
const Text kA = "C:\\a";
const Text kB = "C:\\b";
#else
// The paths must be absolute in the platform's own form, or parse and recordVisit would refuse
// them.
const Text kA = "/a";
const Text kB = "/b";
#endif

TEST(VisitRecordTest, TextRoundTripsAndBadLinesAreSkipped) {
  // The second path checks that later tabs and a trailing CR belong to the path. Its count, below
  // 1, survives because format and parse do no ageing, and it must come back exactly, hence the
  // plain equality below.
  const std::vector<Visit> entries = {{kA, 1.5, kNow}, {kB + "\twith tab\r", 0.3333333333333333, kNow - 7}};
  const Text text = visits::format(entries);
  const std::vector<Visit> back = visits::parse(text);
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].path, entries[i].path);
    EXPECT_EQ(back[i].count, entries[i].count);
    EXPECT_EQ(back[i].lastVisit, entries[i].lastVisit);
  }
  // In order, the bad lines have one tab too few, empty numbers, a count that is no number, a
  // negative one, NaN, infinity, a relative path, and a time with a stray letter. The unfinished
  // last line has no tabs at all. Only the entry for kB is well formed.
  const Text garbage = "dirpick visits 1\n1\t2\n\t\t" + kA + "\nx\t1\t" + kA + "\n-1\t1\t" + kA + "\nnan\t1\t" + kA +
                       "\ninf\t1\t" + kA + "\n1\t1\trelative\n1\t1x\t" + kA + "\n2\t5\t" + kB + "\n\xff\xfe";
  const std::vector<Visit> kept = visits::parse(garbage);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, kB);
  EXPECT_EQ(kept[0].count, 2);
}

TEST(VisitRecordTest, AgeingKeepsTheRecordSmall) {
  struct Case {
    const char* what;
    std::vector<Visit> before;
    std::vector<Visit> after;
  };
  // In the second case the sum is 20000.5, so the factor is 9000 / 20000.5, about 0.45: 1.5
  // shrinks to about 0.67 and goes, while 19999 becomes about 8999.3. The first case adds up to
  // exactly 10000, which is not yet over the limit.
  const Case cases[] = {
      {"under the limit: nothing changes", {{kA, 5000, kNow}, {kB, 5000, kNow}}, {{kA, 5000, kNow}, {kB, 5000, kNow}}},
      {"past the limit: scaled to 90%, entries under 1 dropped",
       {{kA, 19999, kNow}, {kB, 1.5, kNow}},
       {{kA, 19999 * 0.9 * 10000 / 20000.5, kNow}}},
      {"90 days unvisited, count under 2: dropped", {{kA, 1.9, kNow - 91 * kDay}, {kB, 1, kNow - 89 * kDay}},
       {{kB, 1, kNow - 89 * kDay}}},
      {"90 days unvisited, count 2: kept", {{kA, 2, kNow - 91 * kDay}}, {{kA, 2, kNow - 91 * kDay}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Visit> entries = c.before;
    visits::age(entries, kNow);
    ASSERT_EQ(entries.size(), c.after.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].path, c.after[i].path);
      // The expected value multiplies in another order than age does, so the last bits may differ.
      EXPECT_DOUBLE_EQ(entries[i].count, c.after[i].count);
    }
  }
}

TEST(VisitRecordTest, VisitsForgettingAndTheFile) {
  test_support::TemporaryDirectory scratch("visits");
  state::Directory directory;
  Text message;
  ASSERT_TRUE(directory.openPath(scratch.path(), false, message)) << message;
  std::vector<Visit> entries;
  // No record has been written yet, and that counts as success with no entries.
  ASSERT_EQ(visits::readVisits(directory, entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(visits::recordVisit(directory, kA, kNow), 0);
  EXPECT_EQ(visits::recordVisit(directory, kB, kNow + 1), 0);
  EXPECT_EQ(visits::recordVisit(directory, kA, kNow + 2), 0);
  // The path is refused before the record is touched, so the count of two entries below still
  // holds.
  EXPECT_EQ(visits::recordVisit(directory, "relative", kNow), EINVAL);
  ASSERT_EQ(visits::readVisits(directory, entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  // The second visit updates the entry in place, so kA keeps its position ahead of kB.
  EXPECT_EQ(entries[0].path, kA);
  EXPECT_EQ(entries[0].count, 2);
  EXPECT_EQ(entries[0].lastVisit, kNow + 2);
  std::size_t dropped = 0;
  // A path that was never recorded is no error and adds nothing to dropped.
  EXPECT_EQ(visits::forgetVisits(directory, {kA, "/never"}, dropped), 0);
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(visits::readVisits(directory, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, kB);
}

}  // namespace
