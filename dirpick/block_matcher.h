// The match collection's per-line steps (upper-case, cut after the last separator, search
// the term) done over whole blocks of lines straight from the read buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_reader.h"
#include "match_collection.h"
#include "text.h"

namespace picker {

/// Stores in table, in order, every line handed over whose last component holds term (a to
/// z folded), until the table is full. term is the upper-cased search term and must outlive
/// the matcher. A line longer than the read buffer is followed piece by piece, keeping only
/// what an occurrence across two pieces needs, and asked for whole only when it matches.
class BlockMatcher final : public LineBlockVisitor {
 public:
  BlockMatcher(MatchTable& table, const Text& term);

  void lines(const char* data, std::size_t size) override;
  void partOfLongLine(const char* data, std::size_t size) override;
  bool endOfLongLine(const char* data, std::size_t size) override;

 private:
  bool canMatch() const;
  std::size_t nextCandidate(const unsigned char* s, std::size_t size, std::size_t at) const;
  void chooseFilterBytes();
  bool occursAt(const unsigned char* p) const;
  bool occursIn(const char* begin, std::size_t size) const;
  bool store(const char* line, const char* lineEnd);
  void followComponent(const char* data, std::size_t size);

  MatchTable& table_;
  const Text& term_;
  unsigned char fold_[256];
  bool separator_[256];
  bool stop_[256];  // a separator or LF
  bool neverFound_ = false;
  // The two bytes of the term that candidates are filtered by: their places in the term, the
  // bytes, and each as a word of eight bytes with the mask that folds a to z onto it.
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  unsigned char firstByte_ = 0;
  unsigned char secondByte_ = 0;
  std::uint64_t firstWord_ = 0, firstMask_ = 0, secondWord_ = 0, secondMask_ = 0;
  // A long line's last component so far: whether the term occurs in it, and its last bytes,
  // fewer than the term has, where an occurrence that the next piece completes may begin.
  bool foundInComponent_ = false;
  Text componentTail_;
};

}  // namespace picker
