// The daily mode's matching of one path against the words of a query.
//
// Letters are compared folded: a to z, and where the text is UTF-8 the letters of the Latin-1
// Supplement, Latin Extended-A, Greek and Cyrillic blocks. Folding keeps every character's
// length in bytes, so a place in the folded text is the same place in the text itself. Bytes
// that are not valid UTF-8 are left as they are and so compared as bytes.
//
// A path's components are split at '/' and '\'; separators at its end do not count, so the
// last component of "/home/u/proj/" is "proj". A path matches the words w1..wn when they
// occur in it in that order, each after the one before it, and wn inside the last component.
// (So the words joined by single blanks, found in the last component, always match too.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace picker {

/// The code point that c is compared as: its lower-case form in the folded blocks, else c.
/// A code point of two UTF-8 bytes (U+0080..U+07FF) folds to one of two bytes as well.
char32_t foldCodePoint(char32_t c);

/// text folded, of text's length, into out (whose old content is dropped).
void foldText(std::string_view text, std::string& out);

/// The words a query is matched by, folded: the query split at blanks (space, tab). A UTF-8
/// sequence that the query's end cuts short (its next bytes not typed yet) is left out.
std::vector<std::string> queryWords(std::string_view query);

/// How the last component of a matching path compares with the query.
enum class NameMatch : std::uint8_t { exact = 0, prefix = 1, contains = 2 };

/// A range of bytes in a path.
struct TextRange {
  std::size_t begin = 0;
  std::size_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// Where a path's last component begins and ends (separators at the path's end excluded).
TextRange lastComponent(std::string_view path);

/// The number of non-empty components of path.
std::size_t componentCount(std::string_view path);

/// How a path compares with a query's words when the last word is cut to a shorter length.
struct PathFit {
  std::size_t longest = 0;       // the longest beginning of the last word with which the path matches
  std::size_t nameLength = 0;    // the last component's length
  std::size_t lastWordLead = 0;  // how many bytes of the last word the last component starts with
  std::size_t joinedLead = 0;    // how many bytes of the words joined by blanks it starts with
};

/// Matches paths against one query's words (from queryWords). Not for use by two threads.
class WordsMatcher {
 public:
  explicit WordsMatcher(std::vector<std::string> words);

  const std::vector<std::string>& words() const { return words_; }

  /// Whether path matches; if so, kind tells how its last component compares: equal to the
  /// last word or to the words joined by single blanks (exact), starting with either
  /// (prefix), else contains. No words: every path matches, as contains.
  bool match(std::string_view path, NameMatch& kind);

  /// For the words with the last word cut to each length from atLeast (at least 1) to its
  /// own: false when path matches none of them, else in fit what matches and how. For words
  /// that are not empty.
  bool fit(std::string_view path, std::size_t atLeast, PathFit& fit);
  /// How a path that fits compares with the words whose last word is cut to length.
  NameMatch kind(const PathFit& fit, std::size_t length) const;

  /// The places of the words in a matching path, one range per word in order: each word at
  /// its first place after the one before, the last word's first place in the last
  /// component that follows them. Empty when path does not match.
  std::vector<TextRange> places(std::string_view path);

 private:
  // The end of the other words' first places in order (folded), or npos.
  std::size_t otherWordsEnd(std::string_view folded, std::vector<TextRange>* places) const;

  std::vector<std::string> words_;
  std::string joined_;
  char firstByte_[2] = {};  // the last word's first byte in both cases, where it is a to z
  std::string folded_;      // scratch
};

}  // namespace picker
