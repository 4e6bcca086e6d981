// The daily run (DIRPICK_DAILY set: 1, menu or print): the list and the record of visits
// read from the state directory, the words searched and ranked, gone directories left out,
// and the chosen path handed to the wrapper for it to change to: in the file DIRPICK_HANDOVER
// names, else on file descriptor 3, else on standard output.
//
// Gone directories: only the rows about to be offered are looked at (the first kShownRows
// matches, or the one to jump to), each with a stat in a thread of its own, all waited for
// together up to kLookBound; a path whose answer has not come by then counts as present, so
// a mount that does not answer delays a run by that bound at most once. A gone row is left
// out and the next ones are looked at in its place; gone directories of the record are
// dropped from it after the jump.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console_terminal.h"
#include "daily_query.h"
#include "daily_system.h"
#include "pick_request.h"
#include "state_directory.h"
#include "visit.h"

namespace picker {

/// The statuses of a daily run besides 0 (a path handed over).
constexpr int kNoJumpStatus = 1;  ///< no match, a choice given up, an unusable directory or list
constexpr int kUsageStatus = 2;
constexpr int kInterruptedStatus = 130;  ///< Ctrl+C in the menu

/// The rows a menu shows at most, and so the matches looked at for gone directories.
constexpr std::size_t kShownRows = 20;
constexpr std::chrono::milliseconds kLookBound{50};

/// Runs request's daily action; environment gives the variables that place the state
/// directory. Gives the program's status; never throws.
int runDaily(console::ConsoleTerminal& terminal, const PickRequest& request, const state::Lookup& environment);

/// Puts a file holding path and the platform's line end (CR LF on Windows, LF elsewhere) in
/// file's place at once, so a reader sees the whole path or no file. 0 or the errno value of
/// the failure, file then as it was.
int writeHandover(const Text& file, std::string_view path);

/// A list last changed at modified needs a refresh at now: older than hours (0: never).
bool refreshDue(double hours, std::int64_t modified, std::int64_t now);

/// Which paths are gone, looked at with probe, each path once.
class PresenceCheck {
 public:
  using Probe = std::function<daily_system::Presence(const std::string& path)>;
  PresenceCheck(Probe probe, std::chrono::milliseconds bound);

  /// Looks at every path not looked at before, each in a thread of its own, and waits for
  /// their answers up to bound from now. A path without an answer by then counts as present
  /// from now on (its thread is left to end when the file system answers).
  void look(const std::vector<std::string>& paths);
  bool gone(const std::string& path) const { return gone_.count(path) != 0; }

 private:
  struct Answers;
  Probe probe_;
  std::chrono::milliseconds bound_;
  std::shared_ptr<Answers> answers_;
  std::set<std::string> looked_;
  std::set<std::string> gone_;
};

/// The daily search of a list and a record for a term, with gone directories left out of
/// its first rows. The list's bytes stay the caller's and must outlive the object; they are
/// never changed.
class DailySearch {
 public:
  DailySearch(std::string_view list, const std::vector<Visit>& record, std::int64_t now, std::string_view term);
  ~DailySearch();
  DailySearch(const DailySearch&) = delete;
  DailySearch& operator=(const DailySearch&) = delete;

  DailyQuery& query() { return *query_; }
  /// The gone directories left out that the record holds.
  const std::vector<std::string>& goneRecorded() const { return goneRecorded_; }
  /// How many gone directories (each path once, of the list or the record) were left out.
  std::size_t leftOut() const { return leftOut_.size(); }

  /// Looks at the first kShownRows rows and leaves the gone ones out of the query's sets and
  /// of every later search, until those rows are all present.
  void leaveOutGone(PresenceCheck& check);

 private:
  std::unique_ptr<DailyCandidates> candidates_;
  std::unique_ptr<DailyQuery> query_;
  std::vector<std::string> goneRecorded_;
  std::set<std::string> leftOut_;
};

/// An answer typed at the numbered prompt of rows rows (a terminal without cursor control).
struct PromptAnswer {
  enum Kind {
    chosen,  ///< a row's number: row is its index (0 the first)
    giveUp,  ///< an empty answer
    again,   ///< anything else: asked again
  } kind;
  std::size_t row = 0;
};
PromptAnswer readPromptAnswer(std::string_view line, std::size_t rows);

}  // namespace picker
