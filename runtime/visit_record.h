// The record of visits, dirpick.visits in the state directory: every directory the user went
// to, how often and when last. Many shells write it at once: each change is a read, a change
// and a replacement of the whole file under an exclusive lock, so no visit is lost, a reader
// never sees half a file, and a writer killed at any moment leaves the older record whole.
//
// The file: a first line "dirpick visits 1", then one line an entry, "COUNT<TAB>TIME<TAB>PATH"
// ending with LF (COUNT a decimal number, TIME seconds since the epoch). Lines that are not
// entries are skipped when it is read.
//
// Ageing keeps it small: each visit adds 1 to the count of its directory; when the counts
// add up to more than kMostCounts, every count is multiplied by 0.9 x kMostCounts / sum and
// the entries under 1 are dropped; an entry not visited for kForgottenAfter seconds whose
// count is under 2 (a directory seen once or twice and never again) is dropped as well.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "state_directory.h"
#include "text.h"
#include "visit.h"

namespace visits {

constexpr double kMostCounts = 10000;
constexpr std::int64_t kForgottenAfter = 90 * 24 * 60 * 60;
constexpr double kForgottenBelow = 2;

/// The entries of a record's text, in the file's order.
std::vector<Visit> parse(std::string_view text);
/// The text of a record holding entries.
Text format(const std::vector<Visit>& entries);

/// Adds one visit of path at now, then ages the entries.
void addVisit(std::vector<Visit>& entries, const Text& path, std::int64_t now);
/// The ageing rule above, as of now.
void age(std::vector<Visit>& entries, std::int64_t now);
/// Drops the entries of paths; gives how many were dropped.
std::size_t dropPaths(std::vector<Visit>& entries, const std::vector<Text>& paths);

/// True for a path the record can hold: absolute, with no LF and no NUL byte.
bool recordable(const Text& path);

/// The entries of the record in directory (none when there is no record yet). 0 or the
/// errno value of the failure.
int readVisits(const state::Directory& directory, std::vector<Visit>& entries);
/// Records one visit of path at now (a path the record cannot hold: EINVAL).
int recordVisit(const state::Directory& directory, const Text& path, std::int64_t now);
/// Drops the entries of paths (gone directories, or what the user asked to forget); dropped
/// gives how many there were. The record is rewritten only when one was there.
int forgetVisits(const state::Directory& directory, const std::vector<Text>& paths, std::size_t& dropped);

}  // namespace visits
