/*
 * Checks the pieces of the daily run one by one: how variable values and a typed answer are read,
 * when a list is due for a refresh, what the handover file holds, and how gone directories leave a
 * search. The tests of single functions are mostly tables of inputs and expected results. The
 * presence and search tests share a fake file system, reached through the probe given to
 * PresenceCheck, so which paths are gone follows from their spelling alone. The handover and
 * lookAt tests touch the real file system instead.
 */
#include "daily_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>

#include "test_support.h"

namespace {

using picker::DailyAction;
using picker::PresenceCheck;
using picker::PromptAnswer;
using Presence = picker::daily_system::Presence;

// Values are matched whole and with their case: "1" is the menu, but " 1" with a blank and "MENU"
// are unknown. An empty value is the classic action, not an unknown one.
TEST(DailyRequest, ValuesOfTheVariables) {
  const std::vector<std::pair<std::string, DailyAction>> actions = {
      {"", DailyAction::classic}, {"1", DailyAction::menu},     {"print", DailyAction::print},
      {"menu", DailyAction::browse}, {"0", DailyAction::unknown}, {"PRINT", DailyAction::unknown},
      {" 1", DailyAction::unknown}, {"MENU", DailyAction::unknown},
  };
  for (const auto& [value, action] : actions) EXPECT_EQ(picker::dailyActionOf(value), action) << value;

  // Text that is no plain number falls back to 24 hours, as an empty value does, and so does a
  // negative number. "0" must stay 0 and not fall back, since refreshDue takes it for never.
  const std::vector<std::pair<std::string, double>> hours = {
      {"", 24}, {"0", 0}, {"48", 48}, {"0.5", 0.5}, {"1.25", 1.25}, {"-1", 24}, {"2h", 24}, {"1.2.3", 24}, {".", 24},
  };
  for (const auto& [value, expected] : hours) EXPECT_DOUBLE_EQ(picker::refreshHoursOf(value), expected) << value;
}

TEST(DailyRequest, RefreshIsDueOnlyPastTheAge) {
  constexpr std::int64_t kNow = 1700000000;
  // The age must exceed the limit: 24 hours are 86400 seconds, so a list 86401 seconds old is due
  // and one of exactly 86400 is not.
  EXPECT_TRUE(picker::refreshDue(24, kNow - 24 * 3600 - 1, kNow));
  EXPECT_FALSE(picker::refreshDue(24, kNow - 24 * 3600, kNow));
  EXPECT_FALSE(picker::refreshDue(24, kNow + 3600, kNow));  // a clock set back
  EXPECT_FALSE(picker::refreshDue(0, 0, kNow));             // never
  // Fractions of an hour count: 0.5 is 1800 seconds, and 1801 is past it.
  EXPECT_TRUE(picker::refreshDue(0.5, kNow - 1801, kNow));
}

// The handover file holds the path and one line end, an older one replaced whole; a file that
// cannot be made leaves nothing.
TEST(Handover, FileHoldsThePathAndOneLineEnd) {
#ifdef _WIN32
  const std::string separator = "\\", lineEnd = "\r\n";
#else
  const std::string separator = "/", lineEnd = "\n";
#endif
  test_support::TemporaryDirectory scratch("handover ");
  ASSERT_FALSE(scratch.path().empty());
  const std::string file = scratch.path() + separator + "jd.path";
  // Read in binary, so that a CR LF is compared as the two bytes in the file. A file that cannot
  // be opened reads as empty, which still fails the comparison because a line end is always
  // expected.
  const auto contents = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  { std::ofstream(file, std::ios::binary) << "an older, longer path that must go entirely\n"; }
  // The first path is shorter than the older contents, so leftover bytes would show. The empty
  // path must still give a file with just the line end.
  for (const std::string path : {"C:\\Odd %PATH% & (x)\\zqx!s!d", "/a b/c", ""}) {
    EXPECT_EQ(picker::writeHandover(file, path), 0) << path;
    EXPECT_EQ(contents(), path + lineEnd);
  }
  // The directory above it does not exist, so the file cannot be created.
  const std::string missing = scratch.path() + separator + "no such" + separator + "jd.path";
  EXPECT_NE(picker::writeHandover(missing, "x"), 0);
  EXPECT_FALSE(std::ifstream(missing).is_open());
}

TEST(NumberedPrompt, Answers) {
  struct Case {
    const char* line;
    PromptAnswer::Kind kind;
    std::size_t row;
  };
  // With 20 rows the numbers 1 to 20 are valid and the index is one less: "20" gives row 19, while
  // "0" and "21" are asked again. Blanks and a CR around the number are ignored, and a number too
  // large for any integer type must not wrap round into a valid row.
  const Case cases[] = {
      {"", PromptAnswer::giveUp, 0},   {"  \r", PromptAnswer::giveUp, 0}, {"1", PromptAnswer::chosen, 0},
      {" 3 \r", PromptAnswer::chosen, 2}, {"20", PromptAnswer::chosen, 19}, {"0", PromptAnswer::again, 0},
      {"21", PromptAnswer::again, 0},  {"-1", PromptAnswer::again, 0},   {"2x", PromptAnswer::again, 0},
      {"1 2", PromptAnswer::again, 0}, {"99999999999999999999999", PromptAnswer::again, 0},
  };
  for (const Case& c : cases) {
    const PromptAnswer answer = picker::readPromptAnswer(c.line, 20);
    EXPECT_EQ(answer.kind, c.kind) << '"' << c.line << '"';
    if (c.kind == PromptAnswer::chosen) {
      EXPECT_EQ(answer.row, c.row) << c.line;
    }
  }
}

// A file system that answers for each path as the test says; "/hung..." paths answer only
// when released, and then say gone, so a wait for them would show.
struct FakeFiles {
  // Guards open and asked, because look runs in several threads at once.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::vector<std::string> asked;

  Presence look(const std::string& path) {
    std::unique_lock<std::mutex> hold(mutex);
    // Noted before the wait, so a path that hangs is counted as asked too.
    asked.push_back(path);
    // The wait lets go of the mutex, so other paths are answered while this one hangs. The 30
    // seconds end the thread even if release is not called.
    if (path.starts_with("/hung")) released.wait_for(hold, std::chrono::seconds(30), [&] { return open; });
    return path.find("gone") != std::string::npos || path.starts_with("/hung") ? Presence::gone : Presence::present;
  }
  void release() {
    // Setting open under the mutex keeps a waiter from missing the wake-up between testing open
    // and going to sleep.
    const std::lock_guard<std::mutex> hold(mutex);
    open = true;
    released.notify_all();
  }
};

TEST(PresenceCheck, GoneAndUnansweredPaths) {
  auto files = std::make_shared<FakeFiles>();
  // The probe holds a shared reference to the fake, since a thread still waiting on a hung path
  // may use it after look has returned. The bound of one second is far below the fake's 30, so it
  // is look that gives up first.
  PresenceCheck check([files](const std::string& path) { return files->look(path); }, std::chrono::milliseconds(1000));
  check.look({"/a", "/a/gone", "/hung/x", "/b"});  // waits the whole bound for /hung
  EXPECT_FALSE(check.gone("/a"));
  EXPECT_TRUE(check.gone("/a/gone"));
  EXPECT_FALSE(check.gone("/hung/x")) << "a path that does not answer in time counts as present";
  EXPECT_FALSE(check.gone("/b"));
  files->release();
  // Looked at again: nothing is asked twice, and the late answer changes nothing.
  check.look({"/a", "/hung/x", "/c/gone"});
  EXPECT_FALSE(check.gone("/hung/x"));
  EXPECT_TRUE(check.gone("/c/gone"));
  const std::lock_guard<std::mutex> hold(files->mutex);
  // Four paths from the first look and only /c/gone from the second; /a and /hung/x are not asked
  // again.
  EXPECT_EQ(files->asked.size(), 5u);
}

// Paths no shell can change to count as gone, like a missing directory.
TEST(LookAt, PathsOutOfReachAreGone) {
  using picker::daily_system::lookAt;
  EXPECT_EQ(lookAt("/"), Presence::present);
  // The length is given because a string built from the literal alone would end at the NUL. Cut
  // there, the path would be "/", which is present.
  EXPECT_EQ(lookAt(std::string("/\0/x", 4)), Presence::gone) << "a NUL byte, though / is a directory";
  EXPECT_EQ(lookAt("/" + std::string(70000, 'x') + "/y"), Presence::gone) << "longer than the system's limit";
  EXPECT_EQ(lookAt("/no-such-directory-here/y"), Presence::gone);
}

// The search with a fake file system: gone rows leave the first rows and the record.
TEST(DailySearch, GoneDirectoriesAreLeftOut) {
  constexpr std::int64_t kNow = 1700000000;
  auto files = std::make_shared<FakeFiles>();
  const auto probe = [files](const std::string& path) { return files->look(path); };
  struct Case {
    const char* name;
    std::string list;
    std::vector<Visit> record;
    std::string term;
    std::vector<std::string> rows;          // what is offered, best first
    std::vector<std::string> goneRecorded;  // what leaves the record
    std::size_t leftOut;                    // gone paths left out, each once
  };
  // 31 matches against the 20 rows of one look: at least a second round is needed before only
  // /kept/api is left.
  std::string many;
  for (int i = 0; i < 30; ++i) many += "/gone" + std::to_string(i) + "/api\n";
  many += "/kept/api\n";
  // A path counts once in leftOut, whether it is in both list and record or twice in the list, as
  // /gone/api is. Only paths of the record may appear in goneRecorded.
  const Case cases[] = {
      {"a twin gone: the other alone", "/x/gone/api\n/y/api\n", {}, "api", {"/y/api"}, {}, 1},
      {"a recorded twin gone", "/x/gone/api\n/y/api\n", {{"/x/gone/api", 5, kNow}}, "api", {"/y/api"}, {"/x/gone/api"},
       1},
      {"recorded, not in the list, gone", "/y/api\n", {{"/z/gone/api", 5, kNow}}, "api", {"/y/api"}, {"/z/gone/api"}, 1},
      {"no words: the record without the gone", "/y/api\n", {{"/z/gone", 9, kNow}, {"/y/api", 1, kNow}}, "",
       {"/y/api"}, {"/z/gone"}, 1},
      {"more gone than a screen", many, {}, "api", {"/kept/api"}, {}, 30},
      {"every match gone", "/gone/api\r\n/gone/api\r\n/other\r\n", {}, "api", {}, {}, 1},
      {"nothing gone", "/y/api\n/other\n", {}, "api", {"/y/api"}, {}, 0},
  };
  for (const Case& c : cases) {
    // The search keeps using the bytes of c.list, which live in cases and so outlast it.
    picker::DailySearch search(c.list, c.record, kNow, c.term);
    // A new check for each case, so no answer carries over from the one before.
    PresenceCheck check(probe, std::chrono::milliseconds(1000));
    search.leaveOutGone(check);
    std::vector<std::string> rows;
    // 100 is more than any case has matches, so a gone row beyond the first 20 would show up too.
    for (const picker::DailyMatch& row : search.query().ranked(0, 100)) rows.emplace_back(search.query().path(row));
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(search.query().count(), c.rows.size()) << c.name;
    EXPECT_EQ(search.goneRecorded(), c.goneRecorded) << c.name;
    EXPECT_EQ(search.leftOut(), c.leftOut) << c.name;
    // Searched again (as typing does), the gone ones stay out.
    search.query().assign(c.term);
    rows.clear();
    for (const picker::DailyMatch& row : search.query().ranked(0, 100)) rows.emplace_back(search.query().path(row));
    EXPECT_EQ(rows, c.rows) << c.name << ", searched again";
  }
}

}  // namespace
