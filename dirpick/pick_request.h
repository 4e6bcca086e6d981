// What one run of the picker is asked to do. main makes it from the command line and the
// environment and hands it down; no part of the picker looks either up itself.
#pragma once

#include "file_names.h"
#include "text.h"

namespace picker {

struct PickRequest {
  /// The search term as typed: the command line's words joined by single blanks.
  Text term;
  /// The active list that is searched.
  Text listPath;
  /// The jump script that one match or the entry chosen in the menu is written to.
  Text scriptPath;
};

/// The request of a call "dirpick TERM": the term, and the active list and the jump script in
/// tempDirectory (TEMP's value, as it is).
inline PickRequest classicRequest(const Text& term, const Text& tempDirectory) {
  return {term, file_names::inDirectory(tempDirectory, file_names::kActiveList),
          file_names::inDirectory(tempDirectory, file_names::kJumpScript)};
}

}  // namespace picker
