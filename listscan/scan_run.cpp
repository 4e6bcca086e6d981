#include "scan_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "directory_source.h"
#include "platform.h"
#include "replacement_file.h"
#include "scan_platform.h"

#ifndef LISTSCAN_VERSION
#define LISTSCAN_VERSION "0"
#endif

namespace listscan {

namespace {

constexpr char kListName[] = "Quor$5.00";
constexpr char kLineEnd[] = {'\r', '\n'};
constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

void printTo(std::FILE* stream, const Text& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void complain(const Text& message) { printTo(stderr, "listscan: " + message + "\n"); }

Text helpText() {
  return Text("Usage: listscan [OPTIONS] [ROOT...]\n"
              "Makes the active list of dirpick, the file Quor$5.00 in the directory named by TEMP:\n"
              "every directory below each ROOT (default: ") +
         defaultRootDescription() +
         "), one absolute path a line, a\n"
         "directory's subdirectories sorted by name and listed together, then the same for each\n"
         "of them in turn. The list takes the older one's place only when it is complete.\n"
         "\n"
         "Left out and counted: symbolic links, junctions and other reparse points (never\n"
         "followed), other file systems below a root, hidden directories, directories that\n"
         "cannot be read, and names that a line of the list cannot hold; nothing below them is\n"
         "walked.\n"
         "\n"
         "  --all       hidden directories too\n"
         "  --quiet     print nothing but errors\n"
         "  --help      show this help and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "Exit status: 0 the list was written; 1 it could not be (TEMP unset, missing or not\n"
         "writable); 2 a bad option or a ROOT that is not a directory.\n";
}

// Writes the lines to the list and keeps the progress line on a terminal.
class ListWriter final : public LineSink {
 public:
  ListWriter(std::FILE* list, int width) : list_(list), width_(width), utf8_(terminalIsUtf8()) {}

  bool line(const Text& path) override {
    if (std::fwrite(path.data(), 1, path.size(), list_) != path.size() ||
        std::fwrite(kLineEnd, 1, sizeof kLineEnd, list_) != sizeof kLineEnd) {
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    ++count_;
    if (width_ > 0) {
      const auto now = Clock::now();
      if (!drawn_ || now - lastDraw_ >= kRedrawEvery) {
        latest_ = path;
        redraw(now);
      }
    }
    return true;
  }

  void waiting() override {
    if (width_ > 0 && Clock::now() - lastDraw_ >= kRedrawEvery) redraw(Clock::now());
  }

  /// The errno value of the write that failed.
  int error() const { return error_; }

  /// Removes the progress line.
  void clear() {
    if (!drawn_) return;
    Text blank(static_cast<std::size_t>(width_ + 1), ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    printTo(stderr, blank);
    drawn_ = false;
  }

 private:
  void redraw(Clock::time_point now) {
    // The line is padded to the full width, so no terminal needs an erase sequence.
    Text line(1, '\r');
    line += progressText(count_, latest_, width_, utf8_);
    printTo(stderr, line);
    drawn_ = true;
    lastDraw_ = now;
  }

  std::FILE* const list_;
  int error_ = 0;
  const int width_;
  const bool utf8_;
  std::uint64_t count_ = 0;
  Text latest_;
  bool drawn_ = false;
  Clock::time_point lastDraw_;
};

// The columns a UTF-8 character takes: 2 for the wide scripts of East Asia, 1 otherwise.
int columnsOf(std::uint32_t code) {
  const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF) ||
                    (code >= 0x20000 && code <= 0x3FFFD);
  return wide ? 2 : 1;
}

// One shown character of the progress line: its bytes and its columns.
struct Shown {
  Text bytes;
  int columns;
};

// Splits text into what the terminal shows: printable bytes as they are, everything else "?".
std::vector<Shown> shownCharacters(const Text& text, bool utf8) {
  std::vector<Shown> shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      shown.push_back({"?", 1});
      ++i;
      continue;
    }
    if (c < 0x80 || !utf8) {
      shown.push_back({Text(1, static_cast<char>(c)), 1});
      ++i;
      continue;
    }
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    std::uint32_t code = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    bool valid = length > 0 && c <= 0xF4 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (!valid || overlong) {
      shown.push_back({"?", 1});
      ++i;
      continue;
    }
    // C1 controls (U+0080 to U+009F) act as controls on some terminals.
    if (code < 0xA0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      shown.push_back({"?", 1});
      i += static_cast<std::size_t>(length);
      continue;
    }
    shown.push_back({text.substr(i, static_cast<std::size_t>(length)), columnsOf(code)});
    i += static_cast<std::size_t>(length);
  }
  return shown;
}

Text plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Options parseOptions(const std::vector<Text>& arguments) {
  Options options;
  bool optionsEnded = false;
  for (const Text& argument : arguments) {
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.roots.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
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

Text progressText(std::uint64_t directories, const Text& path, int width, bool utf8) {
  const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  Text text = plural(directories, "directory", "directories");
  if (text.size() >= columns) return text.substr(0, columns);
  if (!path.empty() && text.size() + 2 + 4 <= columns) {
    text += "  ";
    const std::vector<Shown> shown = shownCharacters(path, utf8);
    const std::size_t room = columns - text.size();
    std::size_t total = 0;
    for (const Shown& s : shown) total += static_cast<std::size_t>(s.columns);
    std::size_t first = 0;
    std::size_t used = total;
    if (total > room) {
      // As much of the path's end as fits after "...".
      text += "...";
      const std::size_t budget = room - 3;
      first = shown.size();
      used = 3;
      while (first > 0 && used - 3 + static_cast<std::size_t>(shown[first - 1].columns) <= budget) {
        used += static_cast<std::size_t>(shown[--first].columns);
      }
    }
    for (std::size_t k = first; k < shown.size(); ++k) text += shown[k].bytes;
    text.append(room - used, ' ');
    return text;
  }
  text.append(columns - text.size(), ' ');
  return text;
}

Text summaryText(const WalkCounts& counts, double seconds, const Text& listPath) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  Text text = plural(counts.directories, "directory", "directories") + " in " + time;
  Text leftOut;
  auto add = [&leftOut](std::uint64_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!leftOut.empty()) leftOut += ", ";
    leftOut += plural(n, one, many);
  };
  add(counts.leftOut.hidden, "hidden", "hidden");
  add(counts.leftOut.links, "link", "links");
  add(counts.otherFileSystems, "on another file system", "on other file systems");
  add(counts.unreadable, "unreadable", "unreadable");
  add(counts.leftOut.unfitNames, "name no line can hold", "names no line can hold");
  add(counts.leftOut.unspellable, "name the code page cannot spell", "names the code page cannot spell");
  if (!leftOut.empty()) text += "; left out " + leftOut;
  return text + "; list " + listPath;
}

int runScan(const std::vector<Text>& arguments, SystemServices& services) {
  const Options options = parseOptions(arguments);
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
  std::vector<Text> given = options.roots;
  if (given.empty()) {
    const Text root = defaultRoot();
    if (root.empty()) {
      complain(Text("no ROOT given and ") + defaultRootDescription() + " is unknown");
      return 2;
    }
    given.push_back(root);
  }
  std::vector<Text> roots;
  for (const Text& root : given) {
    Text absolute;
    switch (checkRoot(root, absolute)) {
      case RootCheck::directory:
        roots.push_back(absolute);
        break;
      case RootCheck::missing:
        complain(root + ": no such directory");
        return 2;
      case RootCheck::notDirectory:
        complain(root + ": not a directory");
        return 2;
    }
  }

  const Text temp = services.environment("temp");
  if (temp.empty()) {
    complain("TEMP is not set: the list is written in the directory it names");
    return 1;
  }
  // The list is written beside the older one and takes its place only when complete, its
  // data on the disk first; a link planted at its name is refused, never followed.
  const Text listPath = platform::nativePath(fileInDirectory(temp, kListName), temp.size());
  ReplacementFile list;
  ReplacementFile::Options listOptions;
  listOptions.syncBeforeRename = true;
  listOptions.refuseLink = true;
  if (const int error = list.open(listPath, listOptions); error != 0) {
    Text problem = directoryProblem(temp);
    if (problem.empty()) problem = std::strerror(error);
    complain("cannot write the list in TEMP (" + temp + "): " + problem);
    return 1;
  }
  std::setvbuf(list.stream(), nullptr, _IOFBF, kWriteBuffer);
  auto notWritten = [&temp](int error) {
    complain("the list could not be written in TEMP (" + temp + "): " +
             (error != 0 ? std::strerror(error) : "out of memory") + "; the older list stays");
    return 1;
  };

  const auto start = Clock::now();
  const int width = options.quiet ? 0 : errorTerminalWidth();
  ListWriter writer(list.stream(), width);
  WalkSettings settings;
  settings.all = options.all;
  settings.threads = defaultThreadCount();
  WalkResult result;
  try {
    const auto source = makePlatformSource();
    result = walk(*source, roots, settings, writer);
  } catch (...) {
    writer.clear();
    list.abandon();
    return notWritten(0);
  }
  writer.clear();
  if (result.stopped) {
    list.abandon();
    return notWritten(writer.error());
  }
  if (const int error = list.commit(); error != 0) return notWritten(error);
  if (!options.quiet) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    complain(summaryText(result.counts, seconds, listPath));
  }
  return 0;
}

}  // namespace listscan
