// The listscan program: its command line, the list written in TEMP, the progress line and
// the summary.
#pragma once

#include <cstdint>
#include <vector>

#include "scan_walk.h"
#include "system_services.h"
#include "text.h"

namespace listscan {

struct Options {
  bool all = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<Text> roots;
  Text error;  // set for a bad command line
};

/// Reads the command line: --all, --quiet, --help, --version, "--" before roots that begin
/// with "-", and the roots.
Options parseOptions(const std::vector<Text>& arguments);

/// The one-line summary: the number of directories, the time, each left-out count that is
/// not 0, and the list's path.
Text summaryText(const WalkCounts& counts, double seconds, const Text& listPath);

/// Runs the program with its arguments; gives the exit status (0 written, 1 not written,
/// 2 bad command line).
int runScan(const std::vector<Text>& arguments, SystemServices& services);

}  // namespace listscan
