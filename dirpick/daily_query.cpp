#include "daily_query.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace picker {

namespace {

// The end of the line that begins at start in data[0, size): its LF, or size.
std::size_t lineEnd(const char* data, std::size_t size, std::size_t start) {
  const void* lf = std::memchr(data + start, '\n', size - start);
  return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
}

// The line that begins at start, without its line end.
std::string_view lineAt(std::string_view buffer, std::size_t start) {
  std::size_t end = lineEnd(buffer.data(), buffer.size(), start);
  if (end > start && buffer[end - 1] == '\r') --end;
  return buffer.substr(start, end - start);
}

std::size_t byteOrderMarkSize(std::string_view list) { return list.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

// Calls work(i) for each i in [0, n) at once: 0 on this thread, the others on threads of their
// own (on this one when no thread can be made). An exception that work throws is thrown here.
template <class Work>
void runAtOnce(std::size_t n, Work& work) {
  std::vector<std::exception_ptr> failures(n);
  const auto run = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  {
#ifndef _WIN32
    // The threads take no signal sent to the process: those stay with the threads that
    // expect them. The faults of a thread's own reads (a bus error on a mapped list cut
    // short) still go to that thread.
    sigset_t all, previous;
    sigfillset(&all);
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    for (std::size_t i = 1; i < n; ++i) {
      try {
        threads.emplace_back(run, i);
      } catch (...) {  // no thread to be had: i is done here
        break;
      }
    }
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
  }
  run(0);
  for (std::size_t i = threads.size() + 1; i < n; ++i) run(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// The parts one after another in a set of the exact size, each part dropped once copied.
std::vector<DailyMatch> joined(std::vector<std::vector<DailyMatch>>& parts) {
  if (parts.size() == 1) {
    parts.front().shrink_to_fit();
    return std::move(parts.front());
  }
  std::size_t count = 0;
  for (const std::vector<DailyMatch>& part : parts) count += part.size();
  std::vector<DailyMatch> all;
  all.reserve(count);
  for (std::vector<DailyMatch>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
    std::vector<DailyMatch>().swap(part);
  }
  return all;
}

// The threads a search runs on by default.
std::size_t defaultThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

constexpr std::size_t kFirstRanked = 64;  // rows put in order at the first look, a few pages

}  // namespace

DailyCandidates::DailyCandidates(std::string_view list, const std::vector<Visit>& record, std::int64_t now)
    : list_(list), firstLine_(byteOrderMarkSize(list)), record_(record, now), threads_(defaultThreads()) {}

std::string_view DailyCandidates::path(const DailyMatch& match) const {
  return inList(match) ? lineAt(list_, match.position) : lineAt(record_.paths(), match.position - list_.size());
}

void DailyCandidates::divideSearch(std::size_t threads, std::size_t sliceBytes) {
  threads_ = std::max<std::size_t>(threads, 1);
  sliceBytes_ = std::max<std::size_t>(sliceBytes, 1);
}

template <class Sink, class Found>
void DailyCandidates::scanLines(WordsMatcher& matcher, std::size_t atLeast, std::size_t begin, std::size_t end,
                                Found& found, Sink& sink, std::vector<bool>& foundInList) const {
  PathFit fit;
  const char* data = list_.data();
  for (std::size_t start = begin; start < end;) {
    const std::size_t lf = lineEnd(data, end, start);
    const std::size_t contentEnd = lf > start && data[lf - 1] == '\r' ? lf - 1 : lf;
    const std::string_view line(data + start, contentEnd - start);
    if (matcher.fit(line, atLeast, fit)) {
      std::uint32_t rank = DailyMatch::kNotRecorded;
      if (const std::optional<std::uint32_t> entry = record_.find(line)) {
        rank = record_.rank(*entry);
        foundInList[*entry] = true;
      }
      if (!isLeftOut(start)) found(sink, start, rank, fit, line);
    }
    start = lf + 1;
  }
}

template <class Sink, class Found, class Merge>
void DailyCandidates::scan(const WordsMatcher& matcher, std::size_t atLeast, Found found, Merge merge) const {
  // The slices: [cuts[i], cuts[i + 1]), each cut just after an LF.
  const std::size_t size = list_.size();
  const std::size_t total = size - std::min(firstLine_, size);
  const std::size_t slices = std::clamp<std::size_t>(total / sliceBytes_, 1, threads_);
  std::vector<std::size_t> cuts{std::min(firstLine_, size)};
  for (std::size_t k = 1; k < slices; ++k) {
    const std::size_t at = std::max(cuts.back(), cuts.front() + total / slices * k);
    cuts.push_back(std::min(lineEnd(list_.data(), size, at) + 1, size));
  }
  cuts.push_back(size);

  std::vector<Sink> sinks(slices);
  // Which recorded directories each slice found as lines of the list.
  std::vector<std::vector<bool>> foundInList(slices);
  auto work = [&](std::size_t i) {
    // What a thread writes while it searches is its own (no cache line shared with another's),
    // handed over at the end.
    WordsMatcher own = matcher;
    Sink sink;
    std::vector<bool> seen(record_.size());
    scanLines(own, atLeast, cuts[i], cuts[i + 1], found, sink, seen);
    sinks[i] = std::move(sink);
    foundInList[i] = std::move(seen);
  };
  runAtOnce(slices, work);

  WordsMatcher tail = matcher;
  const std::string_view paths = record_.paths();
  std::size_t offset = 0;
  for (std::uint32_t entry = 0; entry < record_.size(); ++entry) {
    const std::string_view recorded = lineAt(paths, offset);
    PathFit fit;
    const bool inList = std::any_of(foundInList.begin(), foundInList.end(), [&](const auto& f) { return f[entry]; });
    if (!inList && !isLeftOut(size + offset) && tail.fit(recorded, atLeast, fit))
      found(sinks.back(), size + offset, record_.rank(entry), fit, recorded);
    offset += recorded.size() + 1;
  }
  merge(sinks);
}

namespace {

// Keeps the most best of matches, in no particular order.
void keepBest(std::vector<DailyMatch>& matches, std::size_t most) {
  if (matches.size() <= most) return;
  std::nth_element(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(most), matches.end());
  matches.resize(most);
}

}  // namespace

std::vector<DailyMatch> DailyCandidates::search(const std::vector<std::string>& words) const {
  return searchBest(words, SIZE_MAX);
}

std::vector<DailyMatch> DailyCandidates::searchBest(const std::vector<std::string>& words, std::size_t most) const {
  std::vector<DailyMatch> found;
  if (words.empty()) {
    const std::string_view paths = record_.paths();
    found.reserve(record_.size());
    std::size_t offset = 0;
    for (std::uint32_t entry = 0; entry < record_.size(); ++entry) {
      const std::string_view recorded = lineAt(paths, offset);
      if (!isLeftOut(list_.size() + offset)) {
        found.push_back({DailyMatch::makeKey(record_.rank(entry), NameMatch::contains, componentCount(recorded)),
                         list_.size() + offset});
      }
      offset += recorded.size() + 1;
    }
    keepBest(found, most);
    return found;
  }
  const WordsMatcher matcher(words);
  const std::size_t length = words.back().size();
  // A slice's matches are cut back to its most best when they reach twice as many: the best of
  // all are among the best of each slice.
  const std::size_t cutAt = most > SIZE_MAX / 2 ? SIZE_MAX : std::max<std::size_t>(2 * most, 1);
  using Sink = std::vector<DailyMatch>;
  scan<Sink>(
      matcher, length,
      [&](Sink& sink, std::uint64_t position, std::uint32_t rank, const PathFit& fit, std::string_view path) {
        if (sink.size() == cutAt) {
          keepBest(sink, most);
        } else if (sink.empty() && cutAt != SIZE_MAX) {
          sink.reserve(cutAt);  // the room it will need, taken once
        }
        sink.push_back({DailyMatch::makeKey(rank, matcher.kind(fit, length), componentCount(path)), position});
      },
      [&](std::vector<Sink>& sinks) {
        if (cutAt == SIZE_MAX) {
          found = joined(sinks);
          return;
        }
        // Each slice's best added to the first's room, cut back to the most best each time.
        found = std::move(sinks.front());
        keepBest(found, most);
        for (std::size_t i = 1; i < sinks.size(); ++i) {
          keepBest(sinks[i], most);
          found.insert(found.end(), sinks[i].begin(), sinks[i].end());
          Sink().swap(sinks[i]);
          keepBest(found, most);
        }
      });
  return found;
}

std::vector<std::vector<DailyMatch>> DailyCandidates::searchCut(const std::vector<std::string>& words,
                                                                const std::vector<std::size_t>& lengths) const {
  std::vector<std::vector<DailyMatch>> sets(lengths.size());
  if (words.empty() || lengths.empty()) return sets;
  const WordsMatcher matcher(words);
  using Sink = std::vector<std::vector<DailyMatch>>;  // a set per length
  scan<Sink>(
      matcher, lengths.front(),
      [&](Sink& sink, std::uint64_t position, std::uint32_t rank, const PathFit& fit, std::string_view path) {
        if (sink.empty()) sink.resize(lengths.size());
        const std::size_t components = componentCount(path);
        for (std::size_t i = 0; i < lengths.size() && lengths[i] <= fit.longest; ++i)
          sink[i].push_back({DailyMatch::makeKey(rank, matcher.kind(fit, lengths[i]), components), position});
      },
      [&](std::vector<Sink>& sinks) {
        // Set by set, each slice's part dropped once copied.
        for (std::size_t i = 0; i < lengths.size(); ++i) {
          std::vector<std::vector<DailyMatch>> parts;
          for (Sink& sink : sinks)
            if (!sink.empty()) parts.push_back(std::move(sink[i]));
          if (!parts.empty()) sets[i] = joined(parts);
        }
      });
  return sets;
}

void DailyCandidates::leaveOut(std::uint64_t position) {
  const auto at = std::lower_bound(leftOut_.begin(), leftOut_.end(), position);
  if (at == leftOut_.end() || *at != position) leftOut_.insert(at, position);
}

void DailyCandidates::prefetch(const DailyMatch& match) const {
#if defined(__GNUC__)
  const char* at = inList(match) ? list_.data() + match.position : record_.paths().data() + (match.position - list_.size());
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
#else
  (void)match;
#endif
}

std::vector<DailyMatch> DailyCandidates::narrow(const std::vector<DailyMatch>& from, WordsMatcher& matcher) const {
  // In slices of from as a search divides the list, a path taken as 64 bytes.
  const std::size_t slices = std::clamp<std::size_t>(from.size() / std::max<std::size_t>(sliceBytes_ / 64, 1), 1, threads_);
  std::vector<std::vector<DailyMatch>> parts(slices);
  auto work = [&](std::size_t i) {
    WordsMatcher own = matcher;
    const std::size_t begin = from.size() / slices * i;
    const std::size_t end = i + 1 == slices ? from.size() : from.size() / slices * (i + 1);
    std::vector<DailyMatch> kept;
    kept.reserve(end - begin);
    // The paths lie scattered over the list: ask for those a few matches ahead to be read into
    // the cache while these are looked at (a read from memory takes far longer than a match).
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = begin; k < end; ++k) {
      if (k + kAhead < end) prefetch(from[k + kAhead]);
      NameMatch kind;
      if (own.match(path(from[k]), kind)) kept.push_back(from[k].withKind(kind));
    }
    parts[i] = std::move(kept);
  };
  runAtOnce(slices, work);
  return joined(parts);
}

DailyQuery::DailyQuery(const DailyCandidates& candidates) : candidates_(candidates), matcher_({}) {
  levels_.push_back({{}, 0, candidates_.search({}), {}});
}

const std::vector<std::string>& DailyQuery::words() const { return top().words; }

void DailyQuery::append(char c) {
  text_ += c;
  std::vector<std::string> words = queryWords(text_);
  const Level& below = top();
  // Nothing to narrow when the level below was never searched (after assign).
  if (below.searched && words == below.words) {
    const std::size_t owner = below.owner;
    levels_.push_back({std::move(words), owner, {}, {}});
    return;
  }
  // The matches of words lie among those before when only the last word grew.
  const bool narrows = below.searched && !below.words.empty() && words.size() == below.words.size() &&
                       std::equal(below.words.begin(), below.words.end() - 1, words.begin()) &&
                       words.back().starts_with(below.words.back());
  WordsMatcher matcher(words);
  std::vector<DailyMatch> matches =
      narrows ? candidates_.narrow(owner().matches, matcher) : candidates_.search(words);
  matcher_ = std::move(matcher);
  levels_.push_back({std::move(words), levels_.size(), std::move(matches), {}});
}

void DailyQuery::assign(std::string_view text) {
  clear();
  const std::vector<std::string> words = queryWords(text);
  const auto inLastWord = [&](const std::vector<std::string>& w) {
    return !words.empty() && w.size() == words.size() && std::equal(w.begin(), w.end() - 1, words.begin());
  };
  // The words of each beginning of text; those that end in its last word are searched with it.
  std::vector<std::vector<std::string>> beginnings;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= text.size(); ++n) {
    beginnings.push_back(queryWords(text.substr(0, n)));
    const std::vector<std::string>& w = beginnings.back();
    if (!inLastWord(w)) continue;
    if (lengths.empty() || lengths.back() != w.back().size()) lengths.push_back(w.back().size());
  }
  std::vector<std::vector<DailyMatch>> sets = candidates_.searchCut(words, lengths);
  std::size_t set = 0;
  for (std::vector<std::string>& w : beginnings) {
    const Level& below = top();
    if (below.searched && w == below.words) {
      levels_.push_back({std::move(w), below.owner, {}, {}});
    } else if (inLastWord(w)) {
      levels_.push_back({std::move(w), levels_.size(), std::move(sets[set++]), {}});
    } else {
      levels_.push_back({std::move(w), levels_.size(), {}, {}, false});
    }
  }
  text_ = text;
  matcher_ = WordsMatcher(words);
}

bool DailyQuery::backspace() {
  if (text_.empty()) return false;
  text_.pop_back();
  levels_.pop_back();
  if (!top().searched) {
    top().matches = candidates_.search(top().words);
    top().searched = true;
  }
  if (matcher_.words() != top().words) matcher_ = WordsMatcher(top().words);
  return true;
}

void DailyQuery::clear() {
  text_.clear();
  levels_.resize(1);
  matcher_ = WordsMatcher({});
}

void DailyQuery::dropLeftOut() {
  const auto leftOut = [&](const DailyMatch& match) { return candidates_.isLeftOut(match.position); };
  for (Level& level : levels_) {
    std::erase_if(level.matches, leftOut);
    std::erase_if(level.best, leftOut);
  }
}

std::size_t DailyQuery::count() const { return owner().matches.size(); }

std::span<const DailyMatch> DailyQuery::ranked(std::size_t first, std::size_t n) {
  Level& level = owner();
  const std::vector<DailyMatch>& matches = level.matches;
  std::vector<DailyMatch>& best = level.best;
  const std::size_t size = matches.size();
  if (first >= size) return {};
  const std::size_t last = first + std::min(n, size - first);
  if (last > best.size()) {
    // The next best ones after those in order already: a heap of the smallest more.
    const std::size_t more = std::min(size, std::max({last, 2 * best.size(), kFirstRanked})) - best.size();
    std::vector<DailyMatch> heap;
    heap.reserve(more);
    for (const DailyMatch& match : matches) {
      if (!best.empty() && !(best.back() < match)) continue;
      if (heap.size() < more) {
        heap.push_back(match);
        std::push_heap(heap.begin(), heap.end());
      } else if (match < heap.front()) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = match;
        std::push_heap(heap.begin(), heap.end());
      }
    }
    std::sort_heap(heap.begin(), heap.end());
    best.insert(best.end(), heap.begin(), heap.end());
  }
  return {best.data() + first, last - first};
}

std::vector<TextRange> DailyQuery::places(const DailyMatch& match) { return matcher_.places(path(match)); }

}  // namespace picker
