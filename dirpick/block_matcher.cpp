// The block matcher gives exactly the matches of the plain loop (readLine, upper, cut, find
// per line; the tests and a fuzz target hold it to that) in layers. What each buys, on the
// benchmark's list of 1M lines (bench/README.md; medians, a term found nowhere / a term found
// in middle components of a quarter of the lines; the plain loop takes 139 / 143 ms):
//   - blocks: lines are searched in place in the read buffer, the term looked for in the
//     whole block rather than line by line, bytes folded as they are compared; only an
//     occurrence is followed to its line's end, and only a stored line is cut or copied.
//     With a byte-at-a-time filter: 25 / 42 ms, 5.6x / 3.4x the plain loop;
//   - candidates eight places at a time, two bytes of the term tested with plain 64-bit
//     words (any processor): 13 / 15.4 ms, 1.9x / 2.7x more;
//   - candidates sixteen places at a time with SSE2 where the processor has it (every x86-64
//     one), a candidate that a separator follows passed over without leaving the loop:
//     6.2 / 7.4 ms, 2.1x more, 1.6x / 1.9x the time of cat;
//   - thirty-two (two of them a loop) with AVX2 where the processor has it, chosen at run
//     time; a third byte of the term tested, and the separator test folded into the mask so
//     the loop's branch goes the same way on every line that holds the term in a middle
//     component. On a list whose worst-case term (AppData) is in 65 % of the lines, 10M
//     lines: 86 ms of processor time with two bytes, 50 with three; SSE2 with three, 83.
//   - a list of more than 2 MiB mapped: its blocks shared among up to four threads, chunk by
//     chunk; the one-match term on the 1M list went from 1.4-1.5x the time of cat to 1.1-1.2x
//     (the scan and the faults of the mapped pages run side by side).

#include "block_matcher.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "system_platform.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define DIRPICK_HAVE_SSE2 1
#else
#define DIRPICK_HAVE_SSE2 0
#endif
// AVX2 is chosen at run time, so it is compiled for any x86 processor that GCC or Clang target.
#if DIRPICK_HAVE_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DIRPICK_HAVE_AVX2 1
#else
#define DIRPICK_HAVE_AVX2 0
#endif
// glibc has looked at the processor before main: asking it costs nothing, where the compiler's
// own test would have its run-time ask the processor again at every start (a slow
// instruction in a virtual machine). The header is C that GCC takes as C++ too (_Bool).
#if DIRPICK_HAVE_AVX2 && defined(__has_include) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define DIRPICK_ASK_GLIBC 1
#endif
#endif

namespace picker {

namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

std::uint64_t load(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte that is zero, exactly (no borrow into the next byte).
std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// A byte of the term as a word of eight, with the mask that folds a to z onto it: for a
// capital letter bit 5 is cleared (only the letter's two cases then give it), for any other
// byte nothing is.
void prepareByte(unsigned char b, std::uint64_t& word, std::uint64_t& mask) {
  const bool letter = b >= 'A' && b <= 'Z';
  word = kOnes * b;
  mask = kOnes * (letter ? 0xDFu : 0xFFu);
}

}  // namespace

namespace {

// Eight places at a time in plain 64-bit words (little-endian processors), then one by one.
std::size_t findPlain(const CandidateFilter& f, const unsigned char* s, std::size_t size, std::size_t at) {
  const std::size_t last = f.termSize - 1;
  if constexpr (std::endian::native == std::endian::little) {
    while (at + last + 8 <= size) {
      const std::uint64_t mask = zeroBytes((load(s + at + f.first) & f.firstMask) ^ f.firstWord) &
                                 zeroBytes((load(s + at + f.second) & f.secondMask) ^ f.secondWord);
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
      at += 8;
    }
  }
  for (; at + last < size; ++at) {
    if (f.fold[s[at + f.first]] == f.firstByte && f.fold[s[at + f.second]] == f.secondByte) return at;
  }
  return kNoCandidate;
}

#if DIRPICK_HAVE_SSE2
// Sixteen places at a time. A place where a separator follows the term is a middle
// component's: it is masked out along with the rest, so that the loop's one branch goes the
// same way on the many lines that hold a term in a middle component.
std::size_t findSse2(const CandidateFilter& f, const unsigned char* s, std::size_t size, std::size_t at) {
  const __m128i firstMask = _mm_set1_epi8(static_cast<char>(f.firstMask & 0xFF));
  const __m128i firstByte = _mm_set1_epi8(static_cast<char>(f.firstByte));
  const __m128i secondMask = _mm_set1_epi8(static_cast<char>(f.secondMask & 0xFF));
  const __m128i secondByte = _mm_set1_epi8(static_cast<char>(f.secondByte));
  const __m128i thirdMask = _mm_set1_epi8(static_cast<char>(f.thirdMask & 0xFF));
  const __m128i thirdByte = _mm_set1_epi8(static_cast<char>(f.thirdByte));
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i otherSeparator = _mm_set1_epi8(static_cast<char>(f.otherSeparator));
  const std::size_t m = f.termSize;
  while (at + m + 16 <= size) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + f.first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + f.second));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + f.third));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m));
    const __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, firstMask), firstByte),
                                                    _mm_cmpeq_epi8(_mm_and_si128(b, secondMask), secondByte)),
                                      _mm_cmpeq_epi8(_mm_and_si128(c, thirdMask), thirdByte));
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(after, backslash), _mm_cmpeq_epi8(after, otherSeparator));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(separator, all)));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
  return findPlain(f, s, size, at);
}
#endif

#if DIRPICK_HAVE_AVX2
// As findSse2, sixty-four places at a time in two halves.
__attribute__((target("avx2"))) std::size_t findAvx2(const CandidateFilter& f, const unsigned char* s,
                                                       std::size_t size, std::size_t at) {
  const __m256i firstMask = _mm256_set1_epi8(static_cast<char>(f.firstMask & 0xFF));
  const __m256i firstByte = _mm256_set1_epi8(static_cast<char>(f.firstByte));
  const __m256i secondMask = _mm256_set1_epi8(static_cast<char>(f.secondMask & 0xFF));
  const __m256i secondByte = _mm256_set1_epi8(static_cast<char>(f.secondByte));
  const __m256i thirdMask = _mm256_set1_epi8(static_cast<char>(f.thirdMask & 0xFF));
  const __m256i thirdByte = _mm256_set1_epi8(static_cast<char>(f.thirdByte));
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i otherSeparator = _mm256_set1_epi8(static_cast<char>(f.otherSeparator));
  const std::size_t m = f.termSize;
  auto candidates = [&](std::size_t i) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + f.first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + f.second));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + f.third));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + m));
    const __m256i all =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(a, firstMask), firstByte),
                                          _mm256_cmpeq_epi8(_mm256_and_si256(b, secondMask), secondByte)),
                         _mm256_cmpeq_epi8(_mm256_and_si256(c, thirdMask), thirdByte));
    const __m256i separator =
        _mm256_or_si256(_mm256_cmpeq_epi8(after, backslash), _mm256_cmpeq_epi8(after, otherSeparator));
    return _mm256_andnot_si256(separator, all);
  };
  while (at + m + 64 <= size) {
    const __m256i low = candidates(at);
    const __m256i high = candidates(at + 32);
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high)) == 0) {
      const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
                                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
      return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
    at += 64;
  }
  return findSse2(f, s, size, at);
}
#endif

CandidateFinder finderOf(MatchKernel kernel) {
  switch (kernel) {
#if DIRPICK_HAVE_AVX2
    case MatchKernel::kAvx2:
      return findAvx2;
#endif
#if DIRPICK_HAVE_SSE2
    case MatchKernel::kSse2:
      return findSse2;
#endif
    default:
      return findPlain;
  }
}

// The kernel in use: -1 until it is first asked for.
std::atomic<int> g_activeKernel{-1};

MatchKernel fastestKernel() {
  for (const MatchKernel k : {MatchKernel::kAvx2, MatchKernel::kSse2}) {
    if (kernelSupported(k)) return k;
  }
  return MatchKernel::kPlain;
}

}  // namespace

bool kernelSupported(MatchKernel kernel) {
  switch (kernel) {
    case MatchKernel::kPlain:
      return true;
    case MatchKernel::kSse2:
      return DIRPICK_HAVE_SSE2 != 0;
    case MatchKernel::kAvx2:
#if DIRPICK_HAVE_AVX2
#if defined(DIRPICK_ASK_GLIBC)
      return CPU_FEATURE_ACTIVE(AVX2);
#else
      return __builtin_cpu_supports("avx2") != 0;
#endif
#else
      return false;
#endif
  }
  return false;
}

const char* kernelName(MatchKernel kernel) {
  switch (kernel) {
    case MatchKernel::kPlain:
      return "plain";
    case MatchKernel::kSse2:
      return "sse2";
    case MatchKernel::kAvx2:
      return "avx2";
  }
  return "";
}

MatchKernel activeKernel() {
  int kernel = g_activeKernel.load(std::memory_order_relaxed);
  if (kernel < 0) {
    MatchKernel chosen = fastestKernel();
    if (const char* wanted = std::getenv("DIRPICK_KERNEL"); wanted != nullptr) {
      for (const MatchKernel k : {MatchKernel::kPlain, MatchKernel::kSse2, MatchKernel::kAvx2}) {
        if (std::strcmp(wanted, kernelName(k)) == 0 && kernelSupported(k)) chosen = k;
      }
    }
    kernel = static_cast<int>(chosen);
    g_activeKernel.store(kernel, std::memory_order_relaxed);
  }
  return static_cast<MatchKernel>(kernel);
}

void setActiveKernel(MatchKernel kernel) {
  if (kernelSupported(kernel)) g_activeKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
}

// Threads that scan the chunks of a block along with the caller. The caller publishes a block
// as a generation: the claim word holds its number, the next chunk to take and the number of
// chunks, so a thread that wakes late cannot take a chunk of a block it did not see. Each
// chunk's matches are kept apart, as places in the block, and stored by the caller.
class BlockMatcher::Crew {
 public:
  static constexpr std::size_t kMaxChunks = 32;
  static constexpr int kSpinMicroseconds = 200;

  Crew(const BlockMatcher& matcher, int helpers) : matcher_(matcher), found_(kMaxChunks * kMaxMatches) {
#if !defined(_WIN32)
    // The helpers take no signal meant for the process: the caller's handlers and the times
    // it holds signals back stay its own. A fault of a read (a list cut short) still comes
    // to the thread that made it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    for (const int fault : {SIGBUS, SIGSEGV, SIGILL, SIGFPE}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    try {
      for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { help(); });
    } catch (...) {
      // Fewer threads than asked for: those there are share the blocks.
    }
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
  }

  ~Crew() {
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    wakeAll();
    for (std::thread& t : threads_) t.join();
  }

  bool started() const { return !threads_.empty(); }

  /// Scans [data, data + size), whole lines, in chunks of about chunk bytes, keeping at most
  /// limit matches per chunk; then each(line, lineEnd) is called on the matches in order
  /// until it returns true.
  template <class Each>
  void scan(const char* data, std::size_t size, std::size_t chunk, std::size_t limit, Each&& each) {
    std::size_t chunks = (size + chunk - 1) / chunk;
    if (chunks > kMaxChunks) chunks = kMaxChunks;
    data_ = data;
    size_ = size;
    chunkBytes_ = (size + chunks - 1) / chunks;
    limit_ = limit;
    const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    done_.store(0, std::memory_order_relaxed);
    claim_.store(static_cast<std::uint64_t>(generation) << 32 | chunks, std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    wakeAll();
    work(generation);
    for (std::uint32_t done; (done = done_.load(std::memory_order_acquire)) < chunks;) awaitChange(done_, done);
    for (std::size_t k = 0; k < chunks; ++k) {
      const Found* found = &found_[k * kMaxMatches];
      for (std::size_t i = 0; i < counts_[k]; ++i) {
        if (each(found[i].line, found[i].end)) return;
      }
    }
  }

 private:
  struct Found {
    const char* line;
    const char* end;
  };

  // Waits while word holds value: first looking again and again for a while (the next block
  // of a window follows at once, and waking a sleeping thread takes longer than scanning a
  // chunk), then asleep.
  // The sleep is a condition variable's (the atomic's own wait lost wake-ups with MinGW's
  // run-time).
  template <class Word>
  void awaitChange(const std::atomic<Word>& word, Word value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    for (int i = 1; word.load(std::memory_order_acquire) == value; ++i) {
      if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
        std::unique_lock<std::mutex> lock(sleep_);
        wake_.wait(lock, [&] { return word.load(std::memory_order_acquire) != value; });
        return;
      }
      pause();
    }
  }

  // Wakes the sleepers after a word they wait on changed: one that saw the old value holds
  // the lock until it sleeps.
  void wakeAll() {
    { const std::lock_guard<std::mutex> lock(sleep_); }
    wake_.notify_all();
  }

  static void pause() {
#if DIRPICK_HAVE_SSE2
    _mm_pause();
#endif
  }

  void help() {
    std::uint32_t seen = 0;
    for (;;) {
      awaitChange(generation_, seen);
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_.load(std::memory_order_relaxed)) return;
      work(seen);
    }
  }

  // Takes chunks of the generation's block until none is left.
  void work(std::uint32_t generation) {
    std::uint64_t claim = claim_.load(std::memory_order_acquire);
    for (;;) {
      const auto next = static_cast<std::uint32_t>(claim >> 16) & 0xFFFF;
      const auto chunks = static_cast<std::uint32_t>(claim) & 0xFFFF;
      if (claim >> 32 != generation || next >= chunks) return;
      if (!claim_.compare_exchange_weak(claim, claim + (1 << 16), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        continue;
      }
      scanChunk(next);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) wakeAll();
      claim = claim_.load(std::memory_order_acquire);
    }
  }

  // The lines that begin in chunk k: from the first line start at or after its first byte.
  const char* lineStartFrom(std::size_t offset) const {
    if (offset == 0) return data_;
    if (offset >= size_) return data_ + size_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(data_ + offset - 1, '\n', size_ - offset + 1));
    return lineFeed + 1;  // the block ends with an LF
  }

  void scanChunk(std::size_t k) {
    const char* begin = lineStartFrom(k * chunkBytes_);
    const char* end = lineStartFrom((k + 1) * chunkBytes_);
    Found* found = &found_[k * kMaxMatches];
    std::size_t count = 0;
    if (begin < end) {
      matcher_.matchLines(begin, static_cast<std::size_t>(end - begin), [&](const char* line, const char* lineEnd) {
        found[count++] = Found{line, lineEnd};
        return count >= limit_;
      });
    }
    counts_[k] = count;
  }

  const BlockMatcher& matcher_;
  std::vector<std::thread> threads_;
  std::vector<Found> found_;  // kMaxMatches places for each chunk
  std::size_t counts_[kMaxChunks] = {};
  // The block of the current generation, written by the caller before it is published.
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t chunkBytes_ = 0;
  std::size_t limit_ = 0;
  std::atomic<std::uint64_t> claim_{0};  // generation << 32 | next chunk << 16 | chunks
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> done_{0};
  std::atomic<bool> stopping_{false};
  std::mutex sleep_;
  std::condition_variable wake_;
};

int ScanSharing::defaultThreads() {
  if (const char* wanted = std::getenv("DIRPICK_SCAN_THREADS"); wanted != nullptr) {
    const int threads = std::atoi(wanted);
    return threads < 1 ? 1 : threads > 16 ? 16 : threads;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores < 4 ? static_cast<int>(cores) : 4;
}

BlockMatcher::BlockMatcher(MatchTable& table, const Text& term, MatchKernel kernel, ScanSharing sharing)
    : table_(table),
      term_(term),
      findCandidate_(finderOf(kernelSupported(kernel) ? kernel : MatchKernel::kPlain)),
      sharing_(sharing) {
  for (int c = 0; c < 256; ++c) {
    fold_[c] = static_cast<unsigned char>(TextOps::upperByte(static_cast<char>(c)));
    separator_[c] = platform::isComponentSeparator(static_cast<unsigned char>(c));
    stop_[c] = separator_[c] || c == '\n';
  }
  // No line holds an LF, and a last component holds no separator.
  for (const char c : term_) {
    if (c == '\n' || separator_[static_cast<unsigned char>(c)]) neverFound_ = true;
  }
  filter_.fold = fold_;
  filter_.otherSeparator = separator_[static_cast<unsigned char>('/')] ? '/' : '\\';
  chooseFilterBytes();
}

BlockMatcher::~BlockMatcher() = default;

// An empty term is never found; a full table has the sentinel, which is never found.
bool BlockMatcher::canMatch() const { return !term_.empty() && table_.matchCount < kMaxMatches && !neverFound_; }

// Takes a line when an occurrence of the term has no separator behind it before the line
// end, which puts it in the last component. Most lines hold no candidate and are passed over
// many bytes at a time.
void BlockMatcher::lines(const char* data, std::size_t size) {
  if (!canMatch() || shared(data, size)) return;
  matchLines(data, size, [this](const char* line, const char* lineEnd) { return store(line, lineEnd); });
}

// Scans a large block with the crew, started on the first block that pays for it; false
// when the block is to be scanned by the caller alone.
bool BlockMatcher::shared(const char* data, std::size_t size) {
  handedOver_ += size;
  if (sharing_.threads == 1 || size < 2 * sharing_.chunk || handedOver_ < sharing_.from) return false;
  if (sharing_.threads == 0) sharing_.threads = ScanSharing::defaultThreads();
  if (sharing_.threads < 2) return false;
  if (!crew_) {
    try {
      crew_ = std::make_unique<Crew>(*this, sharing_.threads - 1);
    } catch (...) {
    }
    if (!crew_ || !crew_->started()) {
      crew_.reset();
      sharing_.threads = 1;
      return false;
    }
  }
  const auto limit = static_cast<std::size_t>(kMaxMatches - table_.matchCount);
  crew_->scan(data, size, sharing_.chunk, limit,
              [this](const char* line, const char* lineEnd) { return store(line, lineEnd); });
  return true;
}

// Hands take(line, lineEnd) each line of [data, data + size) (whole lines, each with its LF)
// whose last component holds the term, in order, until take returns true.
template <class Take>
void BlockMatcher::matchLines(const char* data, std::size_t size, Take&& take) const {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  const std::size_t m = term_.size();
  std::size_t at = 0;
  while (at + m <= size) {
    const std::size_t hit = nextCandidate(s, size, at);
    if (hit == kNoCandidate) return;
    if (!occursAt(s + hit)) {
      at = hit + 1;
      continue;
    }
    // Behind the occurrence: a separator first puts it in a middle component, the line feed
    // first in the last one.
    const unsigned char* lineFeed = s + hit + m;
    while (!stop_[*lineFeed]) ++lineFeed;
    if (*lineFeed != '\n') {
      at = static_cast<std::size_t>(lineFeed - s) + 1;
      continue;
    }
    const auto* lineEnd = reinterpret_cast<const unsigned char*>(
        LineBlockVisitor::contentEnd(data, reinterpret_cast<const char*>(lineFeed)));
    if (lineEnd < s + hit + m) {  // the occurrence ends with the CR that leaves the line
      at = hit + 1;
      continue;
    }
    const unsigned char* line = s + hit;
    while (line > s && line[-1] != '\n') --line;
    if (take(reinterpret_cast<const char*>(line), reinterpret_cast<const char*>(lineEnd))) return;
    at = static_cast<std::size_t>(lineFeed - s) + 1;
  }
}

void BlockMatcher::partOfLongLine(const char* data, std::size_t size) {
  if (canMatch()) followComponent(data, size);
}

bool BlockMatcher::endOfLongLine(const char* data, std::size_t size) {
  bool found = false;
  if (canMatch()) {
    followComponent(data, static_cast<std::size_t>(contentEnd(data, data + size - 1) - data));
    found = foundInComponent_;
  }
  foundInComponent_ = false;
  componentTail_.clear();
  return found;
}

// Follows a long line's last component over the next bytes of the line: only what follows
// their last separator can belong to it.
void BlockMatcher::followComponent(const char* data, std::size_t size) {
  const char* from = data + size;
  while (from > data && !separator_[static_cast<unsigned char>(from[-1])]) --from;
  if (from > data) {
    foundInComponent_ = false;
    componentTail_.clear();
  }
  const auto count = static_cast<std::size_t>(data + size - from);
  const std::size_t keep = term_.size() - 1;
  if (!foundInComponent_) {
    // An occurrence that begins in the tail ends within the first keep bytes that follow it.
    const std::size_t tailSize = componentTail_.size();
    componentTail_.append(from, count < keep ? count : keep);
    foundInComponent_ = occursIn(componentTail_.data(), componentTail_.size()) || occursIn(from, count);
    componentTail_.resize(tailSize);
  }
  if (count >= keep) {
    componentTail_.assign(from + count - keep, keep);
  } else {
    componentTail_.append(from, count);
    if (componentTail_.size() > keep) componentTail_.erase(0, componentTail_.size() - keep);
  }
}

// Two positions of the term whose bytes are seldom in paths (by a rough ranking of how common
// bytes are in them), different bytes where the term has two, so that few places of a block
// pass the filter.
void BlockMatcher::chooseFilterBytes() {
  static const char kCommon[] = "\\EAOR ITNSLCDPMUGFBHYW.K0V12_-XJ3Q5Z4()6789";
  auto rarity = [](unsigned char b) {
    const char* at = std::strchr(kCommon, b);
    return (at == nullptr || b == 0) ? 100 : static_cast<int>(at - kCommon);
  };
  const std::size_t m = term_.size();
  filter_.termSize = m;
  if (m == 0) return;
  auto byteAt = [this](std::size_t i) { return static_cast<unsigned char>(term_[i]); };
  std::size_t first = 0;
  for (std::size_t i = 1; i < m; ++i) {
    if (rarity(byteAt(i)) > rarity(byteAt(first))) first = i;
  }
  // A byte other than the first's counts before any rarity.
  auto score = [&](std::size_t i) { return rarity(byteAt(i)) + (byteAt(i) != byteAt(first) ? 1000 : 0); };
  std::size_t second = first;
  for (std::size_t i = 0; i < m; ++i) {
    if (i != first && (second == first || score(i) > score(second))) second = i;
  }
  // The third: a byte other than those two counts first, then rarity.
  auto thirdScore = [&](std::size_t i) {
    return rarity(byteAt(i)) + (byteAt(i) != byteAt(first) && byteAt(i) != byteAt(second) ? 1000 : 0);
  };
  std::size_t third = second;
  for (std::size_t i = 0; i < m; ++i) {
    if (i != first && i != second && (third == second || thirdScore(i) > thirdScore(third))) third = i;
  }
  filter_.first = first;
  filter_.second = second;
  filter_.third = third;
  filter_.firstByte = byteAt(first);
  filter_.secondByte = byteAt(second);
  filter_.thirdByte = byteAt(third);
  prepareByte(filter_.firstByte, filter_.firstWord, filter_.firstMask);
  prepareByte(filter_.secondByte, filter_.secondWord, filter_.secondMask);
  prepareByte(filter_.thirdByte, filter_.thirdWord, filter_.thirdMask);
}

bool BlockMatcher::occursAt(const unsigned char* p) const {
  const auto* t = reinterpret_cast<const unsigned char*>(term_.data());
  for (std::size_t k = 0; k < term_.size(); ++k) {
    if (fold_[p[k]] != t[k]) return false;
  }
  return true;
}

// Stores a matching line; true when the table is now full.
bool BlockMatcher::store(const char* line, const char* lineEnd) {
  Text& slot = table_.slots[static_cast<std::size_t>(table_.matchCount)];
  slot.assign(line, static_cast<std::size_t>(lineEnd - line));
  // A mapped list cut short between the search and this copy reads as LF bytes from the cut
  // on: the line ends there.
  if (const auto* lineFeed = static_cast<const char*>(std::memchr(slot.data(), '\n', slot.size()))) {
    slot.resize(static_cast<std::size_t>(lineFeed - slot.data()));
  }
  return ++table_.matchCount >= kMaxMatches;
}

// Whether the term occurs in [begin, begin + size), folded.
bool BlockMatcher::occursIn(const char* begin, std::size_t size) const {
  const auto* s = reinterpret_cast<const unsigned char*>(begin);
  for (std::size_t at = 0; at + term_.size() <= size;) {
    const std::size_t hit = nextCandidate(s, size, at);
    if (hit == kNoCandidate) return false;
    if (occursAt(s + hit)) return true;
    at = hit + 1;
  }
  return false;
}

}  // namespace picker
