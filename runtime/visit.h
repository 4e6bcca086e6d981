// One directory of the record of visits that the daily mode keeps beside the list.
#pragma once

#include <cstdint>
#include <string>

/// A directory the user went to: how often (a weight that ageing scales down, so not always
/// whole) and when last, in seconds since the epoch.
struct Visit {
  std::string path;
  double count = 0;
  std::int64_t lastVisit = 0;
};
