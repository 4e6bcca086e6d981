/*
 * Turns a command line into a finished list file and an exit status. parseOptions comes first,
 * then answerWithoutScan, which must see the options before makeRequest because a bad command line
 * leaves them only partly filled. makeRequest settles the roots and the list's path, and runScan
 * walks the roots, with a ListWriter putting each path into a replacement file. That file is
 * committed only after a walk that came to its end; a walk that fails or is stopped abandons it.
 * Errors and the summary go to standard error, help and version to standard output.
 */
#include "scan_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "directory_source.h"
#include "file_names.h"
#include "progress_line.h"
#include "scan_messages.h"
#include "replacement_file.h"
#include "scan_platform.h"
#include "system_platform.h"

#ifndef LISTSCAN_VERSION
#define LISTSCAN_VERSION "0"
#endif

namespace listscan {

namespace {

// Each line ends with both bytes on every platform. The array has no closing NUL, so sizeof is
// exactly the 2 bytes to write.
constexpr char kLineEnd[] = {'\r', '\n'};
constexpr std::size_t kWriteBuffer = 256 * 1024;
// The summary fits a terminal of 80 columns without touching its last column.
constexpr std::size_t kSummaryWidth = 79;

using Clock = std::chrono::steady_clock;

void complain(const Text& message) { printTo(stderr, "listscan: " + message + "\n"); }

Text helpText() {
  return Text("Usage: listscan [OPTIONS] [ROOT...]\n"
              "Makes the active list of dirpick, the file " + file_names::kActiveList + " in the directory named by\n"
              "TEMP: every directory below each ROOT (default: ") +
         defaultRootDescription() +
         "),\n"
         "one absolute path a line, a directory's subdirectories sorted by name and listed\n"
         "together, then the same for each of them in turn. The list takes the older one's\n"
         "place only when it is complete.\n"
         "\n"
         "Left out and counted: symbolic links, junctions and other reparse points (never\n"
         "followed), other file systems below a root, hidden directories, directories that\n"
         "cannot be read, names that a line of the list cannot hold, paths longer than the\n"
         "system takes and, on Windows, names the console's code page cannot spell;\n"
         "nothing below them is walked.\n"
         "\n"
         "  --all               hidden directories too\n"
         "  --exclude PATTERN   leave out (and count) each directory whose name matches\n"
         "                      the shell pattern, or whose path does when PATTERN holds\n"
         "                      a path separator; nothing below it is walked; repeatable\n"
         "  --quiet             print nothing but errors\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 the list was written; 1 it was not: TEMP unset, missing or not\n"
         "writable, a ROOT that cannot be read or has no directory below it, or the system\n"
         "ran short (of file handles, memory) or failed to read; 2 a bad option or a ROOT\n"
         "that is not a directory. The older list stays whenever none is written.\n";
}

// Why a walk failed.
Text failureText(const WalkResult& result) {
  switch (result.failure) {
    case WalkFailure::rootUnreadable:
      // The walk can report an unreadable root without an error number; the reason in parentheses
      // is then left out.
      return result.path + ": cannot read the root" +
             (result.error != 0 ? Text(" (") + std::strerror(result.error) + ")" : Text());
    case WalkFailure::rootEmpty:
      return result.path + ": no directory below the root to list";
    case WalkFailure::resource:
    case WalkFailure::none:
      break;
  }
  // Reached for a read that failed for want of a system resource; path is then the directory being
  // read, not always a root.
  return "cannot read " + result.path + ": " + std::strerror(result.error);
}

// Writes the lines to the list and keeps the progress line on a terminal.
class ListWriter final : public LineSink {
 public:
  ListWriter(std::FILE* list, int width) : list_(list), progress_(width) {}

  bool line(const Text& path) override {
    // Asked before each line, so an interrupt ends the walk at the next one; the false returned
    // here makes walk report that it was stopped.
    if (interrupted()) return false;
    if (std::fwrite(path.data(), 1, path.size(), list_) != path.size() ||
        std::fwrite(kLineEnd, 1, sizeof kLineEnd, list_) != sizeof kLineEnd) {
      // The error must not stay 0 after a failed write, because runScan's notWritten reports 0 as
      // memory running out.
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    progress_.show(++count_, path);
    return true;
  }

  bool waiting() override {
    // No new line was written, so the count stays and the path is empty. The walk calls this
    // between lines, which lets an interrupt stop it even while no line comes.
    progress_.show(count_, Text());
    return !interrupted();
  }

  /// The errno value of the write that failed.
  int error() const { return error_; }

  void clearProgress() { progress_.clear(); }

 private:
  std::FILE* const list_;
  int error_ = 0;
  // Needs no lock: the walk calls line and waiting only from its writing thread, not from its
  // readers.
  std::uint64_t count_ = 0;
  ProgressLine progress_;
};

}  // namespace

// Reads from left to right and returns at the first bad argument. What came before it stays stored
// and what follows is not read, so a caller must look at error before the other fields.
Options parseOptions(int count, const char* const* arguments) {
  Options options;
  bool optionsEnded = false;
  for (int i = 0; i < count; ++i) {
    const Text argument(arguments[i]);
    // An empty argument and a lone "-" are shorter than two characters and count as roots, as does
    // whatever follows "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.roots.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--exclude" || argument.rfind("--exclude=", 0) == 0) {
      Text pattern;
      if (argument == "--exclude") {
        if (i + 1 == count) {
          options.error = "option '--exclude' needs a PATTERN";
          return options;
        }
        // The next argument is taken whatever it looks like: "--exclude --all" leaves out
        // directories named "--all" and does not set all.
        pattern = arguments[++i];
      } else {
        pattern = argument.substr(10);
      }
      if (pattern.empty()) {
        options.error = "an empty PATTERN for '--exclude'";
        return options;
      }
      options.exclusions.push_back(pattern);
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else {
      options.error = "unknown option '" + argument + "'";
      return options;
    }
  }
  return options;
}

Text summaryText(const WalkCounts& counts, double seconds, const Text& listPath) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  // The pieces that are not broken across lines, each with what follows it on its line.
  std::vector<Text> pieces = {"listscan: " + countOf(counts.directories, "directory", "directories") + " in " + time};
  bool first = true;
  // Adds a piece for a count that is not 0 and puts the punctuation on the piece before it, so a
  // line never begins with a mark. With 3 hidden and 1 link the pieces become "... in 0.50 s;",
  // "left out 3 hidden," and "1 link;", the last ";" coming after the final call.
  auto add = [&](std::uint64_t n, const char* one, const char* many) {
    if (n == 0) return;
    pieces.back() += first ? ";" : ",";
    pieces.push_back((first ? "left out " : "") + countOf(n, one, many));
    first = false;
  };
  add(counts.leftOut.hidden, "hidden", "hidden");
  add(counts.leftOut.links, "link", "links");
  add(counts.otherFileSystems, "on another file system", "on other file systems");
  add(counts.unreadable, "unreadable", "unreadable");
  add(counts.leftOut.unfitNames, "name no line can hold", "names no line can hold");
  add(counts.leftOut.unspellable, "name the code page cannot spell", "names the code page cannot spell");
  add(counts.tooLong, "path too long", "paths too long");
  add(counts.excluded, "excluded", "excluded");
  pieces.back() += ";";
  pieces.push_back("list " + listPath);
  // Lines of at most kSummaryWidth columns (the list's path may be longer), the ones after
  // the first indented; a blank between pieces on one line.
  Text text;
  std::size_t column = 0;
  for (const Text& piece : pieces) {
    // The 1 is the blank before the piece. At column 65, "2 on other file systems," with its 24
    // characters would reach 90, more than 79, so it starts a new line at column 2. A piece too
    // long for any line is still written whole on its own line.
    if (column > 0 && column + 1 + piece.size() > kSummaryWidth) {
      text += "\n  ";
      column = 2;
    } else if (column > 0) {
      text += ' ';
      ++column;
    }
    text += piece;
    column += piece.size();
  }
  return text + "\n";
}

int answerWithoutScan(const Options& options) {
  // The error goes first, so "--help --al" prints no help and gives 2. With both --help and
  // --version, only the help is printed.
  if (!options.error.empty()) {
    complain(options.error + "\nTry 'listscan --help'.");
    return 2;
  }
  if (options.help) {
    printTo(stdout, helpText());
    return 0;
  }
  if (options.version) {
    printTo(stdout, Text("listscan ") + LISTSCAN_VERSION + "\n");
    return 0;
  }
  return -1;
}

// Roots are checked before TEMP, so a bad root gives 2 even when TEMP is unset. A failure can
// leave request partly filled; use it only after a 0.
int makeRequest(const Options& options, SystemServices& services, Request& request) {
  std::vector<Text> given = options.roots;
  if (given.empty()) {
    const Text root = defaultRoot();
    if (root.empty()) {
      complain(Text("no ROOT given and ") + defaultRootDescription() + " is unknown");
      return 2;
    }
    given.push_back(root);
  }
  for (const Text& root : given) {
    Text absolute;
    switch (checkRoot(root, absolute)) {
      case RootCheck::directory:
        request.roots.push_back(absolute);
        break;
      case RootCheck::missing:
        complain(root + ": no such directory");
        return 2;
      case RootCheck::notDirectory:
        complain(root + ": not a directory");
        return 2;
    }
  }
  request.temp = services.environment("temp");
  if (request.temp.empty()) {
    complain("TEMP is not set: the list is written in the directory it names");
    return 1;
  }
  request.listPath = platform::nativePath(fileInDirectory(request.temp, file_names::kActiveList), request.temp.size());
  request.exclusions = options.exclusions;
  request.all = options.all;
  request.quiet = options.quiet;
  return 0;
}

int runScan(const Request& request) {
  const Text& temp = request.temp;
  const Text& listPath = request.listPath;
  // The list is written beside the older one and takes its place only when complete, its
  // data on the disk first; a link planted at its name is refused, never followed.
  ReplacementFile list;
  ReplacementFile::Options listOptions;
  listOptions.syncBeforeRename = true;
  listOptions.refuseLink = true;
  if (const int error = list.open(listPath, listOptions); error != 0) {
    // A TEMP that is missing or is no directory is reported in those words; strerror covers other
    // reasons, such as a lack of permission.
    Text problem = directoryProblem(temp);
    if (problem.empty()) problem = std::strerror(error);
    complain("cannot write the list in TEMP (" + shownPath(temp) + "): " + problem);
    return 1;
  }
  // A FIFO, device or socket at the list's name would be written in place: nothing is sent.
  if (!writesToFile(list.stream())) {
    list.abandon();
    complain(shownPath(listPath) + " is not a file (a FIFO, a device or a socket): nothing is written to it");
    return 1;
  }
  // setvbuf has to come before the first write to the stream. With this buffer a full disk may
  // show only some lines later, or when the rest is flushed at the end.
  std::setvbuf(list.stream(), nullptr, _IOFBF, kWriteBuffer);
  // Gives 1 so that a caller can return it directly as the exit status; an error of 0 stands for
  // memory that ran out.
  auto notWritten = [&temp](int error) {
    complain("the list could not be written in TEMP (" + shownPath(temp) + "): " +
             (error != 0 ? std::strerror(error) : "out of memory") + "; the older list stays");
    return 1;
  };

  // Called once the list is open and before the walk. Where events are caught, they now only set a
  // flag, which the writer asks for and which is tested again after the walk.
  catchInterrupts();
  const auto start = Clock::now();
  const int width = request.quiet ? 0 : errorTerminalWidth();
  ListWriter writer(list.stream(), width);
  WalkSettings settings;
  settings.all = request.all;
  settings.exclusions = request.exclusions;
  settings.threads = defaultThreadCount();
  WalkResult result;
  try {
    // Made inside the try, so that an exception here also abandons the list. walk throws
    // std::bad_alloc when memory ran out, after its reader threads have ended.
    const auto source = makePlatformSource();
    result = walk(*source, request.roots, settings, writer);
  } catch (...) {
    writer.clearProgress();
    list.abandon();
    return notWritten(0);
  }
  // The progress line has to go before a message is printed, or the two would share a line.
  writer.clearProgress();
  // Tested before the result: an interrupt also sets result.stopped but leaves the writer's error
  // at 0, which would be reported as memory running out. The list is abandoned first because
  // endInterrupted does not return.
  if (interrupted()) {
    list.abandon();
    endInterrupted();
  }
  // Comes before the test of stopped, which is also true for a failed walk and would hide the
  // reason.
  if (result.failure != WalkFailure::none) {
    list.abandon();
    complain(failureText(result) + "; the older list stays");
    return 1;
  }
  // Interrupts and failed walks are dealt with above, so what is left is a write the list refused,
  // and the writer's error is not 0.
  if (result.stopped) {
    list.abandon();
    return notWritten(writer.error());
  }
  if (const int error = list.commit(); error != 0) return notWritten(error);
  if (!request.quiet) {
    // Taken after the commit, so the time includes bringing the list's data to the disk.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printTo(stderr, summaryText(result.counts, seconds, shownPath(listPath)));
  }
  return 0;
}

}  // namespace listscan
