#include "match_collection.h"

#include "block_matcher.h"

namespace picker {

namespace {

constexpr int kActiveListNumber = 1;

void clearTable(MatchTable& table) {
  table.matchCount = 0;
  for (Text& slot : table.slots) slot.clear();
}

}  // namespace

void collectMatches(SystemServices& services, const PickRequest& request, MatchTable& table) {
  clearTable(table);
  const Text searchTerm = TextOps::upper(request.term);
  services.openInput(request.listPath, kActiveListNumber);
  BlockMatcher matcher(table, searchTerm);
  // Reads the whole file, also after the table is full.
  services.scanLines(kActiveListNumber, matcher);
  services.close(kActiveListNumber);
}

}  // namespace picker
