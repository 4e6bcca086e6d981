// The picker's first phase: every line of the active list file whose last path component
// contains the search term (letters a to z compared without regard to case), at most 400, in
// file order.
#pragma once

#include <array>

#include "pick_request.h"
#include "system_services.h"
#include "text.h"

namespace picker {

constexpr int kMaxMatches = 400;

/// 401 slots; slot 400 and every slot behind the last match hold the empty text.
struct MatchTable {
  std::array<Text, kMaxMatches + 1> slots;
  int matchCount = 0;
};

/// The search term in its final form: never found in an upper-cased text.
inline const Text kSentinel = "OnMoGeLiJkE_sTrInG0228375";

/// Fills the table with the lines of the request's active list (read under file number 1,
/// free again afterwards) that match its term.
void collectMatches(SystemServices& services, const PickRequest& request, MatchTable& table);

}  // namespace picker
