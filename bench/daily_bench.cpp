// Times the daily mode's search on a list file:
//
//   daily_bench FILE TERM [THREADS]
//
// Reads FILE into memory, makes a record of visits from some of its lines (and a few paths
// that are not in it), then times, each with the first page ranked and read as a menu would:
// TERM given at once (as on the command line), Backspace into it (a search of the list);
// TERM typed into the empty query a character at a time, Backspace (the set kept), and the
// character taken back typed again (a narrowing). Prints the times, the match counts and the
// memory the matches take. Each figure is the best of five runs. THREADS: the most threads a
// search runs on (default: the search's own choice).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "daily_query.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr std::size_t kPage = 20;

// Ranks the first page and reads the paths on it, as a menu would to draw it.
std::size_t showPage(picker::DailyQuery& query) {
  std::size_t bytes = 0;
  for (const picker::DailyMatch& match : query.ranked(0, kPage)) {
    bytes += query.path(match).size();
    bytes += query.places(match).size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: daily_bench FILE TERM [THREADS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string term = argv[2];

  // A record of 1,000 visits: every 997th line of the list, and 50 paths not in it.
  const std::int64_t now = 1700000000;
  std::vector<Visit> record;
  std::size_t line = 0;
  for (std::size_t start = 0; start < list.size() && record.size() < 1000; ++line) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::size_t contentEnd = end > start && list[end - 1] == '\r' ? end - 1 : end;
    if (line % 997 == 0) record.push_back({list.substr(start, contentEnd - start), 1.0 + line % 7, now - static_cast<std::int64_t>(line % 900000)});
    start = end + 1;
  }
  for (int i = 0; i < 50; ++i) record.push_back({"E:\\Gone\\" + term + std::to_string(i), 2, now - 100});

  auto start = Clock::now();
  picker::DailyCandidates candidates(list, record, now);
  if (argc == 4) candidates.divideSearch(std::strtoul(argv[3], nullptr, 10), 512 * 1024);
  picker::DailyQuery query(candidates);
  std::printf("record made, empty query: %.2f ms (%zu recorded)\n", msSince(start), query.count());

  std::size_t sink = 0;
  const auto best = [&](auto&& prepare, auto&& step) {
    double fastest = 1e30;
    for (int run = 0; run < 5; ++run) {
      prepare();
      const Clock::time_point at = Clock::now();
      step();
      sink += showPage(query);
      fastest = std::min(fastest, msSince(at));
    }
    return fastest;
  };
  const auto typeAll = [&] {
    query.clear();
    for (const char c : term) query.append(c);
  };
  const auto typeAllButLast = [&] {
    query.clear();
    for (const char c : term.substr(0, term.size() - 1)) query.append(c);
  };

  const double given = best([&] { query.clear(); }, [&] { query.assign(term); });
  const std::size_t matches = query.count();
  const double backspaceSearched = best([&] { query.assign(term); }, [&] { query.backspace(); });
  std::printf("list: %zu bytes; term \"%s\": %zu matches\n", list.size(), term.c_str(), matches);
  std::printf("term given at once, first page: %.2f ms\n", given);
  std::printf("Backspace into it (to %zu matches, searched): %.2f ms\n", query.count(), backspaceSearched);

  for (std::size_t n = 1; n <= term.size(); ++n) {
    const double t = best([&] { query.clear(); for (const char c : term.substr(0, n - 1)) query.append(c); },
                          [&] { query.append(term[n - 1]); });
    std::printf("  typed %-12s %8zu matches  %7.2f ms\n", term.substr(0, n).c_str(), query.count(), t);
  }
  const double backspace = best(typeAll, [&] { query.backspace(); });
  const std::size_t widened = query.count();
  const double append = best(typeAllButLast, [&] { query.append(term.back()); });
  const double last = best(typeAll, [&] { sink += query.ranked(query.count() - 1, 1).size(); });
  std::printf("typed: Backspace (to %zu matches) with its page: %.3f ms\n", widened, backspace);
  std::printf("typed: the last key again (back to %zu) with its page: %.3f ms\n", matches, append);
  std::printf("the last row of %zu (the whole set sorted): %.3f ms\n", matches, last);
  std::printf("memory: %zu bytes per match, %zu bytes for the %zu matches\n", sizeof(picker::DailyMatch),
              matches * sizeof(picker::DailyMatch), matches);
  return sink == 0 ? 1 : 0;
}
