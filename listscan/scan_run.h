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
  std::vector<Text> exclusions;
  Text error;  // set for a bad command line
};

/// Reads the command line (the arguments after the program's name): --all, --quiet,
/// --exclude PATTERN (or --exclude=PATTERN, repeated), --help, --version, "--" before roots
/// that begin with "-", and the roots.
Options parseOptions(int count, const char* const* arguments);

/// What a scan is asked to do, from the command line and the environment.
struct Request {
  std::vector<Text> roots;  // absolute, in the form the list's lines begin with
  Text temp;                // the directory of the list, as TEMP names it
  Text listPath;            // the list in it, as the platform writes it
  std::vector<Text> exclusions;
  bool all = false;
  bool quiet = false;
};

/// Answers --help and --version and a bad command line: the exit status, or -1 when options
/// ask for a scan.
int answerWithoutScan(const Options& options);

/// The request of options: the roots checked (the default root when none is given) and the
/// list's path from TEMP. Returns 0, or the exit status after a message.
int makeRequest(const Options& options, SystemServices& services, Request& request);

/// The summary, "listscan: " first: the number of directories, the time, each left-out count
/// that is not 0, and the list's path, in lines that fit 80 columns (but for a longer path).
Text summaryText(const WalkCounts& counts, double seconds, const Text& listPath);

/// Walks the roots and writes the list; gives the exit status (0 written, 1 not written).
int runScan(const Request& request);

}  // namespace listscan
