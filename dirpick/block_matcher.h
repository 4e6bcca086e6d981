// The match collection's per-line steps (upper-case, cut after the last separator, search
// the term) done over whole blocks of lines straight from the read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "line_reader.h"
#include "match_collection.h"
#include "text.h"

namespace picker {

/// The ways of searching a block for candidates, all giving the same matches: eight bytes at
/// a time in plain 64-bit words (any processor), sixteen with SSE2, thirty-two with AVX2.
enum class MatchKernel { kPlain, kSse2, kAvx2 };

/// Whether this processor can run kernel.
bool kernelSupported(MatchKernel kernel);
/// "plain", "sse2" or "avx2".
const char* kernelName(MatchKernel kernel);
/// The kernel a matcher uses unless told otherwise: the one that setActiveKernel last set;
/// before that, the one the environment variable DIRPICK_KERNEL names (plain, sse2 or avx2,
/// read once) when the processor can run it, else the fastest one it can.
MatchKernel activeKernel();
/// Makes kernel the one activeKernel gives, when the processor can run it (for tests).
void setActiveKernel(MatchKernel kernel);

/// The bytes of the term that candidates are filtered by: their places in the term, the
/// bytes, and each as a word of eight bytes with the mask that folds a to z onto it. The
/// plain kernel tests the first two, the vector kernels the third too.
struct CandidateFilter {
  std::size_t termSize = 0;
  std::size_t first = 0;
  std::size_t second = 0;
  std::size_t third = 0;
  unsigned char firstByte = 0;
  unsigned char secondByte = 0;
  unsigned char thirdByte = 0;
  std::uint64_t firstWord = 0, firstMask = 0, secondWord = 0, secondMask = 0, thirdWord = 0, thirdMask = 0;
  unsigned char otherSeparator = '\\';  // the separator besides the backslash, if any
  const unsigned char* fold = nullptr;    // a to z onto A to Z, every other byte as it is
};

/// The first position from at where the filter bytes fit (folded) and no separator follows
/// the term's place, or kNoCandidate when there is none before size. A place that a separator
/// follows may be given too (the plain kernel does not test for it).
using CandidateFinder = std::size_t (*)(const CandidateFilter& filter, const unsigned char* s, std::size_t size,
                                        std::size_t at);
inline constexpr std::size_t kNoCandidate = static_cast<std::size_t>(-1);

/// How a matcher shares the scan of a large block of lines among threads of its own. A block
/// is cut into chunks, each taking the lines that begin in it; the threads take chunks one at
/// a time, and the matches are stored in list order as one thread would store them.
struct ScanSharing {
  /// Threads scanning a block, the caller's included: 1 adds none; 0, the default, as many as
  /// the processor runs at once, at most four (more did not scan a list in the page cache
  /// faster), or the number the environment variable DIRPICK_SCAN_THREADS gives (1 to 16).
  /// The default is worked out only when a block is large enough to share.
  int threads = 0;
  /// The bytes of a chunk: a block is shared when it holds two at least; a block of more than
  /// 32 chunks is cut into 32 larger ones.
  std::size_t chunk = 128 * 1024;
  /// Threads are started only once this many bytes of lines were handed over: a short list
  /// is scanned before they would have started.
  std::size_t from = 2 * 1024 * 1024;

  static int defaultThreads();
};

/// Stores in table, in order, every line handed over whose last component holds term (a to
/// z folded), until the table is full. term is the upper-cased search term and must outlive
/// the matcher. A line longer than the read buffer is followed piece by piece, keeping only
/// what an occurrence across two pieces needs, and asked for whole only when it matches.
class BlockMatcher final : public LineBlockVisitor {
 public:
  BlockMatcher(MatchTable& table, const Text& term, MatchKernel kernel = activeKernel(),
               ScanSharing sharing = ScanSharing());
  ~BlockMatcher();
  BlockMatcher(const BlockMatcher&) = delete;
  BlockMatcher& operator=(const BlockMatcher&) = delete;

  void lines(const char* data, std::size_t size) override;
  void partOfLongLine(const char* data, std::size_t size) override;
  bool endOfLongLine(const char* data, std::size_t size) override;

 private:
  class Crew;

  bool canMatch() const;
  bool shared(const char* data, std::size_t size);
  std::size_t nextCandidate(const unsigned char* s, std::size_t size, std::size_t at) const {
    return findCandidate_(filter_, s, size, at);
  }
  template <class Take>
  void matchLines(const char* data, std::size_t size, Take&& take) const;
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
  CandidateFilter filter_;
  CandidateFinder findCandidate_;
  ScanSharing sharing_;
  std::size_t handedOver_ = 0;  // bytes of lines so far
  std::unique_ptr<Crew> crew_;   // the threads that share blocks, once started
  // A long line's last component so far: whether the term occurs in it, and its last bytes,
  // fewer than the term has, where an occurrence that the next piece completes may begin.
  bool foundInComponent_ = false;
  Text componentTail_;
};

}  // namespace picker
