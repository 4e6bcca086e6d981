// Runs the picker's match collection alone and prints matchCount.
//
//   collect_bench [--plain] DIR [TERM...]
//
// DIR becomes TEMP, so the active list read is DIR/Quor$5.00. --plain runs the plain
// line-by-line loop instead of the block scan, to compare the two.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_by_line_collection.h"
#include "match_collection.h"
#include "system_services.h"

int main(int argc, char** argv) {
  int first = 1;
  bool plain = false;
  if (first < argc && std::strcmp(argv[first], "--plain") == 0) {
    plain = true;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: collect_bench [--plain] DIR [TERM...]\n");
    return 2;
  }
  setenv("TEMP", argv[first], 1);
  std::vector<Text> terms(argv + first + 1, argv + argc);
  SystemServices& services = SystemServices::process();
  services.setArguments(std::move(terms));
  const picker::PickRequest request = picker::classicRequest(services.commandTail(), services.environment("temp"));
  static picker::MatchTable table;
  if (plain) {
    picker::collectMatchesLineByLine(services, request, table);
  } else {
    picker::collectMatches(services, request, table);
  }
  std::printf("%d\n", table.matchCount);
  return 0;
}
