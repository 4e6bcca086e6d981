// Times the daily mode's search on a list file:
//
//   daily_bench FILE TERM
//
// Reads FILE into memory, makes a record of visits from some of its lines (and a few paths
// that are not in it), then times: typing TERM into the empty query a character at a time (the
// first page ranked after each), Backspace, and the character taken back typed again. Prints
// the times, the match counts and the memory the sets of matches take.
#include <algorithm>
#include <chrono>
#include <cstdio>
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: daily_bench FILE TERM\n");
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
  const picker::DailyCandidates candidates(list, record, now);
  picker::DailyQuery query(candidates);
  std::printf("record made, empty query: %.2f ms (%zu recorded)\n", msSince(start), query.count());

  std::size_t sink = 0;
  std::vector<double> typed;
  for (const char c : term) {
    start = Clock::now();
    query.append(c);
    sink += showPage(query);
    typed.push_back(msSince(start));
    std::printf("  typed %-12.*s %8zu matches  %7.2f ms\n", static_cast<int>(query.text().size()), query.text().data(),
                query.count(), typed.back());
  }
  const std::size_t matches = query.count();

  start = Clock::now();
  query.backspace();
  sink += showPage(query);
  const double backspace = msSince(start);
  const std::size_t widened = query.count();

  start = Clock::now();
  query.append(term.back());
  sink += showPage(query);
  const double append = msSince(start);

  start = Clock::now();
  sink += query.ranked(query.count() - 1, 1).size();
  const double end = msSince(start);

  std::printf("list: %zu bytes; term \"%s\": %zu matches\n", list.size(), term.c_str(), matches);
  std::printf("first page after the first key: %.2f ms\n", typed.front());
  std::printf("whole term typed, each key with its page: %.2f ms in all\n", [&] {
    double sum = 0;
    for (const double t : typed) sum += t;
    return sum;
  }());
  std::printf("backspace (to %zu matches) with its page: %.3f ms\n", widened, backspace);
  std::printf("append (back to %zu) with its page: %.3f ms\n", query.count(), append);
  std::printf("the last row (the whole set sorted): %.3f ms\n", end);
  std::printf("memory of the set: %zu bytes (%zu per match)\n", matches * sizeof(picker::DailyMatch),
              sizeof(picker::DailyMatch));
  return sink == 0 ? 1 : 0;
}
