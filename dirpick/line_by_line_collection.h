// Match collection by the plain loop of atEnd, readLine, upper, lastComponent and find, line
// by line: the definition that collectMatches is held to by the unit tests and a fuzz
// target, and the baseline of its benchmark. The picker itself does not use it.
#pragma once

#include "match_collection.h"
#include "system_platform.h"
#include "system_services.h"
#include "text.h"

namespace picker {

/// The last path component of an (upper-cased) line: the text after its last separator (a
/// backslash; on POSIX a slash too); the whole line when it has none.
inline Text lastComponent(const Text& line) {
  for (int position = TextOps::length(line); position > 0; --position) {
    if (platform::isComponentSeparator(static_cast<unsigned char>(TextOps::charCode(line, position)))) {
      return TextOps::mid(line, position + 1, -1);
    }
  }
  return line;
}

/// Fills the table as collectMatches does, one line at a time.
inline void collectMatchesLineByLine(SystemServices& services, const PickRequest& request, MatchTable& table) {
  constexpr int kListNumber = 1;
  table = MatchTable();
  Text searchTerm = TextOps::upper(request.term);
  services.openInput(request.listPath, kListNumber);
  Text line;
  while (!services.atEnd(kListNumber)) {
    services.readLine(kListNumber, line);
    const Text component = lastComponent(TextOps::upper(line));
    if (TextOps::find(1, component, searchTerm) > 0) {
      table.slots[static_cast<std::size_t>(table.matchCount)] = line;
      ++table.matchCount;
    }
    if (table.matchCount > kMaxMatches - 1) searchTerm = kSentinel;
  }
  services.close(kListNumber);
}

}  // namespace picker
