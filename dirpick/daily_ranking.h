// The daily mode's order of matches. A total order, best first:
//   1. directories of the record of visits, by frecency, higher first;
//   2. a last component equal to the query, then one starting with it, then one containing it
//      (see NameMatch);
//   3. fewer path components;
//   4. the list's order; recorded directories that are not in the list come after it, in
//      the record's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daily_words.h"
#include "visit.h"

namespace picker {

/// A visit's frecency at now (seconds since the epoch): its count times 4 when the last
/// visit is less than an hour old (or in the future), 2 when less than a day, 1/2 when less
/// than a week, 1/4 beyond. 0 for a count that is not a positive number.
double frecency(const Visit& visit, std::int64_t now);

/// The record of visits as the matcher uses it: the paths one a line, each with its place
/// in the frecency order. Left out: empty paths, paths holding an LF or ending in a CR
/// (never a line of a list), and visits whose frecency is 0. A path recorded twice counts
/// once, with its higher frecency.
class RecordIndex {
 public:
  RecordIndex(const std::vector<Visit>& record, std::int64_t now);

  /// The paths kept, each followed by an LF, in the record's order.
  std::string_view paths() const { return paths_; }
  std::size_t size() const { return ranks_.size(); }

  /// The entry (counted in the record's order) whose path is path.
  std::optional<std::uint32_t> find(std::string_view path) const;
  /// 0 for the highest frecency; entries of equal frecency share their rank.
  std::uint32_t rank(std::uint32_t entry) const { return ranks_[entry]; }
  double frecencyOf(std::uint32_t entry) const { return frecencies_[entry]; }

 private:
  std::string paths_;
  std::vector<std::uint32_t> ranks_;
  std::vector<double> frecencies_;
  std::unordered_map<std::string_view, std::uint32_t> byPath_;  // views into paths_
  // A bit per cheap hash of the paths kept: most paths that are not recorded are passed over
  // without hashing them whole.
  std::vector<std::uint64_t> filter_;
};

/// One match: where its path is and how it ranks, 16 bytes.
struct DailyMatch {
  /// Compared first: the record rank (kNotRecorded for none), then the NameMatch, then the
  /// component count.
  std::uint64_t key = 0;
  /// Compared last: the path's byte offset in the list, or for a path of the record only,
  /// the list's size plus its offset in RecordIndex::paths().
  std::uint64_t position = 0;

  static constexpr std::uint32_t kNotRecorded = 0xFFFFFFFF;

  static std::uint64_t makeKey(std::uint32_t recordRank, NameMatch kind, std::size_t components);
  std::uint32_t recordRank() const { return static_cast<std::uint32_t>(key >> 32); }
  bool recorded() const { return recordRank() != kNotRecorded; }
  NameMatch kind() const { return static_cast<NameMatch>((key >> 30) & 3); }
  /// The same match with another NameMatch.
  DailyMatch withKind(NameMatch kind) const;

  friend bool operator<(const DailyMatch& a, const DailyMatch& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  }
  friend bool operator==(const DailyMatch&, const DailyMatch&) = default;
};

}  // namespace picker
