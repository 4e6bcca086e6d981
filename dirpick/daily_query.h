// The daily mode's search: the whole list and the record of visits searched for a query
// that is typed a character at a time, the matches ranked (daily_ranking.h) as they are shown.
//
// Matches are DailyMatch values (16 bytes: a rank key and the path's offset), never copies of
// paths. The query keeps one set of matches per character typed, each the matches of the query
// up to that character, so Backspace drops the last set and costs nothing more:
//   - a character that lengthens the last word (or a blank) narrows the set before it: a pass
//     over those matches' paths;
//   - the first character of a new word searches the whole list again (words in order may now
//     match paths the previous words did not);
//   - a set is put in order only as far as it is read: the first rows asked for (at least 64)
//     are chosen by one pass over the set with a heap of that many, O(n log rows), and
//     reading further chooses twice as many more each time; the rows chosen are copied.
// Memory: 16 bytes per match in each set kept, 16 more per row put in order (all of them once
// the last row was read), plus the record's paths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daily_ranking.h"
#include "daily_words.h"
#include "visit.h"

namespace picker {

/// What a query searches: the list and the record. The list is one buffer of lines, each
/// ending at an LF (a CR before it is not part of the line, nor a CR that is the buffer's last
/// byte; the last line needs no LF); a UTF-8 byte-order mark at its start is not part of the
/// first line. The buffer stays the caller's and must outlive this object and its queries.
/// A recorded directory that is a line of the list is that line; the others are searched
/// after the list, from the record's own copy of their paths. Not for use by two threads (a
/// search of a long list runs on several threads of its own, each over a slice of it).
class DailyCandidates {
 public:
  DailyCandidates(std::string_view list, const std::vector<Visit>& record, std::int64_t now);
  DailyCandidates(const DailyCandidates&) = delete;
  DailyCandidates& operator=(const DailyCandidates&) = delete;

  /// Every path that matches words, in no particular order. No words: the recorded
  /// directories (the empty query offers them alone).
  std::vector<DailyMatch> search(const std::vector<std::string>& words) const;

  /// The most best-ranked matches of words (all of them when there are fewer), in no particular
  /// order: the first most of search(words) put in order. Memory: 32 bytes per match kept and
  /// thread, not 16 per match.
  std::vector<DailyMatch> searchBest(const std::vector<std::string>& words, std::size_t most) const;

  /// In one pass, the matches of words with the last word cut to each of lengths (rising,
  /// each at least 1 and at most the last word's length): one set per length.
  std::vector<std::vector<DailyMatch>> searchCut(const std::vector<std::string>& words,
                                                 const std::vector<std::size_t>& lengths) const;

  /// The matches in from that still match matcher's words (whose last word lengthens the
  /// last word that from was found with, the other words the same).
  std::vector<DailyMatch> narrow(const std::vector<DailyMatch>& from, WordsMatcher& matcher) const;

  /// The path of a match, a view into the list or the record.
  std::string_view path(const DailyMatch& match) const;
  /// The match's place in the list (its byte offset), or false for a recorded directory that
  /// is not in the list.
  bool inList(const DailyMatch& match) const { return match.position < list_.size(); }

  const RecordIndex& record() const { return record_; }

  /// How a search divides the list: into at most threads slices (cut after an LF), searched at
  /// once, each at least sliceBytes long; the matches are the same and in the same order as
  /// with one slice. By default as many threads as the machine has cores, at most 8, over
  /// slices of at least 512 KiB. A narrowing divides its matches alike, a path taken as 64 bytes.
  void divideSearch(std::size_t threads, std::size_t sliceBytes);

  /// Leaves the match at position (a DailyMatch's) out of every search from now on: its
  /// directory is gone. The sets found before keep it until DailyQuery::dropLeftOut.
  void leaveOut(std::uint64_t position);
  bool isLeftOut(std::uint64_t position) const {
    return !leftOut_.empty() && std::binary_search(leftOut_.begin(), leftOut_.end(), position);
  }

 private:
  void prefetch(const DailyMatch& match) const;
  // For every path (of the list, then of the record only) that fits matcher's words with the
  // last word cut to atLeast or longer, calls found(sink, position, record rank, fit, path)
  // with the sink of its slice (each a Sink{} at first; found may run on several threads at
  // once, each with a sink of its own); then merge(sinks), the sinks in the list's order, the
  // record's paths in the last.
  template <class Sink, class Found, class Merge>
  void scan(const WordsMatcher& matcher, std::size_t atLeast, Found found, Merge merge) const;
  // Into sink, the lines of [begin, end) (line starts both) that fit; marks in foundInList the
  // recorded directories among them.
  template <class Sink, class Found>
  void scanLines(WordsMatcher& matcher, std::size_t atLeast, std::size_t begin, std::size_t end, Found& found,
                 Sink& sink, std::vector<bool>& foundInList) const;

  std::string_view list_;
  std::size_t firstLine_;  // after a byte-order mark
  RecordIndex record_;
  std::size_t threads_;
  std::size_t sliceBytes_ = 512 * 1024;
  std::vector<std::uint64_t> leftOut_;  // in order
};

/// A query typed a character at a time, and its matches.
class DailyQuery {
 public:
  /// The empty query. candidates must outlive it.
  explicit DailyQuery(const DailyCandidates& candidates);

  /// The query's text (bytes as typed).
  std::string_view text() const { return text_; }
  /// The words it is matched by (queryWords of text()).
  const std::vector<std::string>& words() const;

  /// Adds a byte to the query. A blank starts a new word.
  void append(char c);
  /// The query text at once (a term given on the command line): one search of the list gives
  /// its matches and those of every shorter beginning that ends in its last word; the matches
  /// of the others are searched for when Backspace reaches them.
  void assign(std::string_view text);
  /// Takes the last byte back; false (nothing done) for the empty query.
  bool backspace();
  /// Back to the empty query.
  void clear();
  /// Drops from every set kept the matches that the candidates now leave out.
  void dropLeftOut();

  /// The number of matches.
  std::size_t count() const;
  /// The matches ranked first to first + n - 1 (0 the best), fewer where the matches end.
  /// Valid until the query changes.
  std::span<const DailyMatch> ranked(std::size_t first, std::size_t n);
  /// The places of the query's words in a match's path, for highlighting (WordsMatcher).
  std::vector<TextRange> places(const DailyMatch& match);

  std::string_view path(const DailyMatch& match) const { return candidates_.path(match); }

 private:
  struct Level {
    std::vector<std::string> words;
    std::size_t owner;  // the level holding this one's matches (itself unless the words are the same as below)
    std::vector<DailyMatch> matches;  // in the list's order, so a pass over them reads the list forward
    std::vector<DailyMatch> best;     // the best of matches, in order, as far as they were read
    bool searched = true;    // false: matches not searched for yet (after assign)
  };

  Level& top() { return levels_.back(); }
  const Level& top() const { return levels_.back(); }
  Level& owner() { return levels_[top().owner]; }
  const Level& owner() const { return levels_[top().owner]; }

  const DailyCandidates& candidates_;
  std::string text_;
  std::vector<Level> levels_;  // levels_[i] answers text_ up to its i-th byte
  WordsMatcher matcher_;       // for top().words
};

}  // namespace picker
