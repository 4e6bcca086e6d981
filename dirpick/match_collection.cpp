#include "match_collection.h"

#include "block_matcher.h"
#include "platform.h"

namespace picker {

namespace {

constexpr int kActiveListNumber = 1;

void clearTable(MatchTable& table) {
  table.matchCount = 0;
  for (Text& slot : table.slots) slot.clear();
}

Text activeListPath(SystemServices& services) { return services.environment("temp") + kActiveListName; }

}  // namespace

Text lastComponent(const Text& line) {
  for (int position = TextOps::length(line); position > 0; --position) {
    if (platform::isComponentSeparator(static_cast<unsigned char>(TextOps::charCode(line, position)))) {
      return TextOps::mid(line, position + 1, -1);
    }
  }
  return line;
}

void collectMatches(SystemServices& services, MatchTable& table) {
  clearTable(table);
  const Text searchTerm = TextOps::upper(services.commandTail());
  services.openInput(activeListPath(services), kActiveListNumber);
  BlockMatcher matcher(table, searchTerm);
  // Reads the whole file, also after the table is full.
  services.scanLines(kActiveListNumber, matcher);
  services.close(kActiveListNumber);
}

void collectMatchesLineByLine(SystemServices& services, MatchTable& table) {
  clearTable(table);
  Text searchTerm = TextOps::upper(services.commandTail());
  services.openInput(activeListPath(services), kActiveListNumber);
  Text line;
  while (!services.atEnd(kActiveListNumber)) {
    services.readLine(kActiveListNumber, line);
    const Text component = lastComponent(TextOps::upper(line));
    if (TextOps::find(1, component, searchTerm) > 0) {
      table.slots[static_cast<std::size_t>(table.matchCount)] = line;
      ++table.matchCount;
    }
    if (table.matchCount > kMaxMatches - 1) searchTerm = kSentinel;
  }
  services.close(kActiveListNumber);
}

}  // namespace picker
