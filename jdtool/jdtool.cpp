// jdtool: what the jd wrappers need besides a jump, each an option of its own. Every command
// is one row of kTools.
#include <sys/stat.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "child_process.h"
#include "daily_query.h"
#include "file_names.h"
#include "file_window.h"
#include "state_directory.h"
#include "system_platform.h"
#include "terminal_text.h"
#include "visit_record.h"

#ifndef JDTOOL_VERSION
#define JDTOOL_VERSION "0"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The files of jdtool's own in the state directory.
const Text kRoots = "dirpick.roots";
const Text kRefreshOutcome = "dirpick.refresh";
const Text kRefreshLock = "dirpick.refresh.lock";

// What a scan leaves out when the user has no file of exclusions: trees of generated files
// that no one changes to. Hidden directories (.git, .cache, .venv) are left out by listscan
// itself; build and target stay, as people do go there.
const char* const kDefaultExclusions[] = {"node_modules", "bower_components", "__pycache__", "*.egg-info",
                                          "site-packages", "CMakeFiles"};

constexpr int kDefaultRefreshHours = 24;
constexpr std::size_t kMostCompletions = 50;

// Whether descriptor 3 (where the wrapper takes a path) was open when jdtool started, before
// jdtool opened anything of its own that could take that number.
[[maybe_unused]] bool gPathDescriptor = false;

void complain(const Text& message) {
  const Text line = "jdtool: " + message + "\n";
  std::fputs(line.c_str(), stderr);
}

void print(const Text& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

/// What a command gets: its arguments and the state directory, opened and checked when the
/// command's row asks for it.
struct Call {
  std::vector<Text> arguments;
  state::Directory directory;
};

Text environment(const char* name) { return platform::lookupEnvironment(name).value_or(Text()); }

Text inside(const Text& directory, const Text& name) {
#ifdef _WIN32
  return directory + "\\" + name;
#else
  return (directory == "/" ? Text() : directory) + "/" + name;
#endif
}

/// The absolute form of path, taken as written (no link is looked at): relative to the
/// current directory, without empty and "." components, ".." taking the one before it away,
/// no slash at the end. On Windows the path as given.
Text absolutePath(const Text& path) {
#ifdef _WIN32
  return path;
#else
  Text whole = path;
  if (whole.empty() || whole[0] != '/') {
    std::error_code failed;
    whole = std::filesystem::current_path(failed).string() + "/" + whole;
  }
  std::vector<Text> parts;
  std::size_t start = 0;
  while (start <= whole.size()) {
    std::size_t end = whole.find('/', start);
    if (end == Text::npos) end = whole.size();
    Text part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  Text result;
  for (const Text& part : parts) result += "/" + part;
  return result.empty() ? Text("/") : result;
#endif
}

bool isDirectory(const Text& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The lines of a text, a CR before each LF dropped; the last needs no LF.
std::vector<Text> linesOf(std::string_view text) {
  std::vector<Text> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

/// The whole of an open stream, which it closes. 0 or the errno value.
int readAll(std::FILE* stream, Text& text) {
  text.clear();
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  const int error = std::ferror(stream) ? EIO : 0;
  std::fclose(stream);
  return error;
}

/// A file of the state directory as text; a missing file is empty. 0 or the errno value.
int readStateFile(const state::Directory& directory, const Text& name, Text& text, bool* present = nullptr) {
  text.clear();
  std::FILE* stream = directory.openForReading(name);
  if (present != nullptr) *present = stream != nullptr;
  if (stream == nullptr) return errno == ENOENT ? 0 : errno;
  return readAll(stream, text);
}

/// A path as a message or the status shows it: what a terminal would act on as a placeholder.
Text shown(const Text& path) { return terminal_text::shown(path); }

// ---- the record ---------------------------------------------------------------------------

int recordVisit(Call& call) {
  if (!visits::recordable(call.arguments[0])) {
    complain("--record takes an absolute path: " + call.arguments[0]);
    return kUsage;
  }
  const Text path = absolutePath(call.arguments[0]);
  if (!isDirectory(path)) return 0;  // gone already, or never a directory: nothing to learn
  if (const int error = visits::recordVisit(call.directory, path, std::time(nullptr)); error != 0) {
    complain("the visit could not be recorded in " + call.directory.path() + ": " + std::strerror(error));
    return kFailed;
  }
  return 0;
}

int forgetPaths(Call& call) {
  std::vector<Text> paths;
  for (const Text& argument : call.arguments) paths.push_back(absolutePath(argument));
  std::size_t dropped = 0;
  if (const int error = visits::forgetVisits(call.directory, paths, dropped); error != 0) {
    complain("the record in " + call.directory.path() + " could not be changed: " + std::strerror(error));
    return kFailed;
  }
  if (dropped < paths.size()) {
    complain(paths.size() == 1 ? paths[0] + " is not in the record" : "some of the paths are not in the record");
    return kFailed;
  }
  return 0;
}

// ---- the scan -------------------------------------------------------------------------------

/// Where the file of exclusions is: ${XDG_CONFIG_HOME:-$HOME/.config}/dirpick/exclude (an
/// XDG_CONFIG_HOME that is not absolute counts as unset); empty without either.
Text exclusionsFile() {
  Text base = environment("XDG_CONFIG_HOME");
  if (!state::isAbsolute(base)) {
    const Text home = environment("HOME");
    if (home.empty()) return Text();
    base = inside(home, ".config");
  }
  return inside(inside(base, "dirpick"), "exclude");
}

struct Exclusions {
  Text file;
  std::vector<Text> patterns;
  bool defaults = false;  // no file: the built-in ones
};

/// The patterns of the file of exclusions: one a line, blanks around it dropped, empty lines
/// and lines starting with # skipped. False with a message when the file is there but cannot
/// be read.
bool readExclusions(Exclusions& exclusions, Text& message) {
  exclusions.file = exclusionsFile();
  std::FILE* stream = exclusions.file.empty() ? nullptr : std::fopen(exclusions.file.c_str(), "rb");
  if (stream == nullptr && (exclusions.file.empty() || errno == ENOENT)) {
    exclusions.defaults = true;
    exclusions.patterns.assign(std::begin(kDefaultExclusions), std::end(kDefaultExclusions));
    return true;
  }
  Text text;
  const int error = stream == nullptr ? errno : readAll(stream, text);
  if (error != 0) {
    message = "the exclusions in " + shown(exclusions.file) + " cannot be read: " + std::strerror(error);
    return false;
  }
  for (const Text& line : linesOf(text)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == Text::npos || line[first] == '#') continue;
    exclusions.patterns.push_back(line.substr(first, line.find_last_not_of(" \t") + 1 - first));
  }
  return true;
}

/// The roots that the last scan was given (dirpick.roots: one absolute path a line).
int readRoots(const state::Directory& directory, std::vector<Text>& roots) {
  Text text;
  const int error = readStateFile(directory, kRoots, text);
  roots.clear();
  for (const Text& line : linesOf(text)) {
    if (state::isAbsolute(line) && std::find(roots.begin(), roots.end(), line) == roots.end()) roots.push_back(line);
  }
  return error;
}

/// The lines of the active list and when it was last changed; false when there is none.
bool listFacts(const state::Directory& directory, std::size_t& lines, std::time_t& changed) {
  std::FILE* stream = directory.openForReading(file_names::kActiveList);
  if (stream == nullptr) return false;
  struct stat info;
  changed = fstat(fileno(stream), &info) == 0 ? info.st_mtime : 0;
  lines = 0;
  char buffer[1 << 16];
  std::size_t got;
  char last = '\n';
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
    last = buffer[got - 1];
  }
  if (last != '\n') ++lines;
  std::fclose(stream);
  return true;
}

/// A scan as a command or the refresh runs it.
struct Scan {
  std::vector<Text> roots;
  bool quiet = false;     // listscan --quiet, every program's output to the null device
  Text* errors = nullptr;  // listscan's standard error, when kept
};

/// Runs listscan over the roots with the exclusions, then (when it made the list) liststore,
/// both with TEMP at the state directory. listscan's status (liststore's when that fails);
/// 1 with a message when a program cannot be run or the exclusions cannot be read.
int runScan(const state::Directory& directory, const Scan& scan, Text& message) {
  Exclusions exclusions;
  if (!readExclusions(exclusions, message)) return kFailed;
  jdtool::ChildOptions options;
  options.quiet = scan.quiet;
  options.errors = scan.errors;
  options.unset = {"DIRPICK_DAILY"};
  // The directory as it was opened and checked: a path made from the handle where the
  // system has one, so it is never looked up again.
  const int handle = jdtool::inherit(static_cast<int>(directory.handle()));
  Text temp = handle >= 0 ? jdtool::descriptorPath(handle) : directory.path();
  if (handle >= 0) options.inherited.push_back(handle);
  // Both spellings: the programs take a variable spelt `temp` over `TEMP`.
  options.set = {{"TEMP", temp}, {"temp", temp}};

  std::vector<Text> argv = {jdtool::findProgram("listscan")};
  if (scan.quiet) argv.push_back("--quiet");
  for (const Text& pattern : exclusions.patterns) argv.push_back("--exclude=" + pattern);
  argv.push_back("--");
  argv.insert(argv.end(), scan.roots.begin(), scan.roots.end());
  int status = jdtool::runChild(argv, options);
  if (status == 0) {
    options.errors = nullptr;
    argv = {jdtool::findProgram("liststore")};
    status = jdtool::runChild(argv, options);
  }
  if (status < 0) message = shown(argv[0]) + " cannot be run: " + std::strerror(errno);
#ifndef _WIN32
  if (handle >= 0) close(handle);
#endif
  return status < 0 ? kFailed : status;
}

Text homeDirectory() {
#ifdef _WIN32
  if (Text profile = environment("USERPROFILE"); !profile.empty()) return profile;
#endif
  return environment("HOME");
}

int scan(Call& call) {
  std::vector<Text> given = call.arguments;
  const bool adding = !given.empty() && given[0] == "--add";
  if (adding) given.erase(given.begin());
  if (!given.empty() && given[0] == "--") given.erase(given.begin());
  if (adding && given.empty()) {
    complain("--scan --add takes ROOT...");
    return kUsage;
  }
  std::vector<Text> remembered;
  if (const int error = readRoots(call.directory, remembered); error != 0) {
    complain("the roots in " + shown(inside(call.directory.path(), kRoots)) + " cannot be read: " +
             std::strerror(error));
    return kFailed;
  }
  Scan plan;
  plan.roots = adding ? remembered : std::vector<Text>();
  for (const Text& root : given) {
    const Text path = absolutePath(root);
    if (std::find(plan.roots.begin(), plan.roots.end(), path) == plan.roots.end()) plan.roots.push_back(path);
  }
  const bool remember = !given.empty();
  if (given.empty()) plan.roots = remembered;
  if (plan.roots.empty()) {
    const Text home = homeDirectory();
    if (home.empty()) {
      complain("HOME is not set: name the directories to scan");
      return kUsage;
    }
    plan.roots.push_back(home);
  }
  Text message;
  const int status = runScan(call.directory, plan, message);
  if (!message.empty()) complain(message);
  if (status != 0 || !remember) return status;
  // Remembered once a scan of them made the list, so a mistyped root is not scanned again.
  Text text;
  for (const Text& root : plan.roots) {
    if (root.find('\n') == Text::npos) text += root + "\n";
  }
  if (const int error = call.directory.replaceFile(kRoots, text); error != 0) {
    complain("the roots could not be kept in " + shown(inside(call.directory.path(), kRoots)) + ": " +
             std::strerror(error));
    return kFailed;
  }
  return 0;
}

/// The outcome of the last refresh, as dirpick.refresh keeps it: "NAME VALUE" lines.
struct RefreshOutcome {
  std::int64_t started = 0;
  std::int64_t ended = 0;  // 0: it did not end (it runs, or it was killed)
  int status = 0;
  std::size_t lines = 0;
  Text message;

  Text format() const {
    Text text = "started " + std::to_string(started) + "\n";
    if (ended != 0) {
      text += "ended " + std::to_string(ended) + "\nstatus " + std::to_string(status) + "\nlines " +
              std::to_string(lines) + "\n";
    }
    if (!message.empty()) text += "message " + message + "\n";
    return text;
  }
  static RefreshOutcome parse(std::string_view text) {
    RefreshOutcome outcome;
    for (const Text& line : linesOf(text)) {
      const std::size_t blank = line.find(' ');
      const Text name = line.substr(0, blank);
      const Text value = blank == Text::npos ? Text() : line.substr(blank + 1);
      const long long number = std::strtoll(value.c_str(), nullptr, 10);
      if (name == "started") outcome.started = number;
      if (name == "ended") outcome.ended = number;
      if (name == "status") outcome.status = static_cast<int>(number);
      if (name == "lines") outcome.lines = static_cast<std::size_t>(number);
      if (name == "message") outcome.message = value;
    }
    return outcome;
  }
};

/// The last line of a program's messages that says something, on one line.
Text lastMessage(const Text& errors) {
  Text last;
  for (const Text& line : linesOf(errors)) {
    if (line.find_first_not_of(" \t") != Text::npos) last = line.substr(line.find_first_not_of(" \t"));
  }
  for (char& c : last) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return last.substr(0, 300);
}

int refresh(Call& call) {
  state::FileLock lock;
  if (call.directory.lock(kRefreshLock, lock, false) != 0) return 0;  // another one runs
  jdtool::lowerPriority();
  RefreshOutcome outcome;
  outcome.started = std::time(nullptr);
  call.directory.replaceFile(kRefreshOutcome, outcome.format());
  Scan plan;
  plan.quiet = true;
  Text errors;
  plan.errors = &errors;
  readRoots(call.directory, plan.roots);
  if (plan.roots.empty()) plan.roots.push_back(homeDirectory());
  Text message;
  outcome.status = plan.roots[0].empty() ? kUsage : runScan(call.directory, plan, message);
  outcome.ended = std::time(nullptr);
  outcome.message = !message.empty() ? message : lastMessage(errors);
  if (plan.roots[0].empty()) outcome.message = "HOME is not set and no roots are remembered";
  std::time_t changed;
  listFacts(call.directory, outcome.lines, changed);
  call.directory.replaceFile(kRefreshOutcome, outcome.format());
  return outcome.status;
}

// ---- the status -----------------------------------------------------------------------------

constexpr int kColumns = 80;

/// One line of the status, cut to 80 columns: a long value keeps its end, after "...".
Text statusLine(const Text& label, const Text& value) {
  Text left = "  " + label;
  if (!label.empty()) left.resize(std::max<std::size_t>(left.size() + 1, 14), ' ');
  const int room = kColumns - static_cast<int>(left.size());
  const Text shownValue = terminal_text::widthOf(value) <= room ? terminal_text::shown(value)
                                                                 : "..." + terminal_text::tailToWidth(value, room - 3);
  return left + shownValue + "\n";
}

Text age(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const auto count = [](std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (seconds < 120) return count(seconds, "second");
  if (seconds < 2 * 3600) return count(seconds / 60, "minute");
  if (seconds < 2 * 86400) return count(seconds / 3600, "hour");
  return count(seconds / 86400, "day");
}

Text clockTime(std::int64_t when) {
  const std::time_t time = static_cast<std::time_t>(when);
  char text[32] = "?";
  if (const std::tm* local = std::localtime(&time); local != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  }
  return text;
}

/// The refresh age that the wrapper passes (DIRPICK_REFRESH_HOURS), and what it says.
Text refreshSetting() {
  const Text value = environment("DIRPICK_REFRESH_HOURS");
  char* end = nullptr;
  const long hours = value.empty() ? kDefaultRefreshHours : std::strtol(value.c_str(), &end, 10);
  if (!value.empty() && (*end != '\0' || hours < 0)) {
    return shown(value) + " is no number of hours: refreshed at " + std::to_string(kDefaultRefreshHours) + " hours";
  }
  if (hours == 0) return "never (JD_REFRESH_HOURS=0)";
  return "when the list is " + std::to_string(hours) + " hours old" +
         (value.empty() ? " (the default; JD_REFRESH_HOURS)" : " (JD_REFRESH_HOURS)");
}

int status(Call& call) {
  const state::Directory& directory = call.directory;
  const std::int64_t now = std::time(nullptr);
  Text text = "Files\n" + statusLine("directory", directory.path());
  std::size_t lines = 0;
  std::time_t changed = 0;
  if (listFacts(directory, lines, changed)) {
    text += statusLine("list", file_names::kActiveList + ": " + std::to_string(lines) + " lines, made " +
                                   age(now - changed) + " ago");
  } else {
    text += statusLine("list", file_names::kActiveList + ": none (make it with: jd --scan)");
  }
  std::vector<Visit> record;
  const int recordError = visits::readVisits(directory, record);
  text += statusLine("record", file_names::kVisits + ": " +
                                   (recordError != 0 ? Text("cannot be read: ") + std::strerror(recordError)
                                                     : std::to_string(record.size()) + (record.size() == 1 ? " directory" : " directories")));
  Exclusions exclusions;
  Text message;
  const bool excluding = readExclusions(exclusions, message);
  text += statusLine("exclusions", exclusions.file.empty() ? Text("(no HOME: the defaults)")
                                                           : exclusions.file + (exclusions.defaults ? " (absent)" : ""));

  std::vector<Text> roots;
  readRoots(directory, roots);
  text += roots.empty() ? "Roots (none remembered: the home directory)\n" : "Roots (remembered by jd --scan)\n";
  if (roots.empty()) roots.push_back(homeDirectory());
  for (const Text& root : roots) text += statusLine("", root);

  text += !excluding                ? "Exclusions (the file cannot be read)\n" + statusLine("", message)
          : exclusions.defaults     ? Text("Exclusions (the defaults, as no file gives them)\n")
          : exclusions.patterns.empty() ? Text("Exclusions (none: the file is empty)\n")
                                        : Text("Exclusions (from the file)\n");
  for (const Text& pattern : exclusions.patterns) text += statusLine("", pattern);

  text += "Refresh\n" + statusLine("automatic", refreshSetting());
  Text outcomeText;
  bool present = false;
  readStateFile(directory, kRefreshOutcome, outcomeText, &present);
  const RefreshOutcome outcome = RefreshOutcome::parse(outcomeText);
  state::FileLock probe;
  const bool running = directory.lock(kRefreshLock, probe, false) == EWOULDBLOCK;
  if (!present) {
    text += statusLine("last", running ? "one runs now" : "none yet");
  } else {
    text += statusLine("last", "started " + clockTime(outcome.started) + " (" + age(now - outcome.started) + " ago)");
    if (outcome.ended != 0) {
      text += statusLine("", "ended after " + age(outcome.ended - outcome.started) + ": " +
                                 (outcome.status == 0 ? "the list made, " + std::to_string(outcome.lines) + " lines"
                                                      : "status " + std::to_string(outcome.status) +
                                                            ", the list kept"));
    } else {
      text += statusLine("", running ? "it runs now" : "it did not finish (it was stopped)");
    }
    if (!outcome.message.empty()) text += statusLine("", outcome.message);
  }
  print(text);
  return 0;
}

// ---- completion -----------------------------------------------------------------------------

/// The active list's bytes: mapped where the platform maps it (a list cut short while mapped
/// reads as ending at the cut, never as a fault), else read.
class ListBytes {
 public:
  /// 0, or the errno value; a missing list is empty.
  int open(const state::Directory& directory) {
    std::FILE* stream = directory.openForReading(file_names::kActiveList);
    if (stream == nullptr) return errno == ENOENT ? 0 : errno;
    std::int64_t size = 0;
    const bool measured = platform::measureSize(stream, size);
    if (measured && size > 0 && static_cast<std::uint64_t>(size) <= SIZE_MAX &&
        window_.map(stream, 0, static_cast<std::size_t>(size))) {
      std::fclose(stream);
      return 0;
    }
    if (measured && !platform::seekInput(stream, 0)) {
      const int error = errno;
      std::fclose(stream);
      return error;
    }
    return readAll(stream, read_);
  }
  std::string_view view() const {
    return window_.data() != nullptr ? std::string_view(window_.data(), window_.size()) : std::string_view(read_);
  }

 private:
  platform::FileWindow window_;
  Text read_;
};

std::string_view lastComponent(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::isComponentSeparator(static_cast<unsigned char>(path[start - 1]))) --start;
  return path.substr(start);
}

int complete(Call& call) {
  ListBytes list;
  std::vector<Visit> record;
  if (list.open(call.directory) != 0 || visits::readVisits(call.directory, record) != 0) return 0;
  const picker::DailyCandidates candidates(list.view(), record, std::time(nullptr));
  // One search for the word as it stands (not for each of its beginnings, as a menu that
  // goes on to Backspace needs), put in the menu's order as far as it is read: a page, then
  // four times as many; a bound on the rows keeps a word whose matches share a few names
  // (src, lib) quick, and only that many best matches are kept from the search.
  constexpr std::size_t kFirstRows = 1024, kMostRows = 64 * 1024;
  std::vector<picker::DailyMatch> matches = candidates.searchBest(picker::queryWords(call.arguments[0]), kMostRows);
  std::unordered_set<std::string_view> seen;
  Text text;
  for (std::size_t ranked = 0, rows = kFirstRows; seen.size() < kMostCompletions && ranked < matches.size() &&
                                                  ranked < kMostRows;
       rows *= 4) {
    const auto end = matches.begin() + static_cast<std::ptrdiff_t>(std::min(rows, matches.size()));
    std::partial_sort(matches.begin() + static_cast<std::ptrdiff_t>(ranked), end, matches.end());
    for (auto match = matches.begin() + static_cast<std::ptrdiff_t>(ranked);
         match != end && seen.size() < kMostCompletions; ++match) {
      const std::string_view name = lastComponent(candidates.path(*match));
      if (!name.empty() && seen.insert(name).second) text.append(name).push_back('\n');
    }
    ranked = static_cast<std::size_t>(end - matches.begin());
  }
  print(text);
  return 0;
}

// ---- the classic call -----------------------------------------------------------------------

#ifndef _WIN32

// A path at the system's limit (PATH_MAX less its closing NUL).
constexpr std::size_t kPathMax = PATH_MAX - 1;

volatile sig_atomic_t gClassicSignal = 0;
void noteSignal(int sig) {
  if (gClassicSignal == 0) gClassicSignal = sig;
}

/// The directory of one classic call inside the state directory, removed with what is in
/// it when the object goes.
class CallDirectory {
 public:
  explicit CallDirectory(int parent) : parent_(parent) {}
  ~CallDirectory() {
    if (handle_ >= 0) {
      const int listing = openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr; entries != nullptr) {
        while (const dirent* entry = readdir(entries)) {
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            unlinkat(handle_, entry->d_name, 0);
          }
        }
        closedir(entries);
      } else if (listing >= 0) {
        close(listing);
      }
      close(handle_);
    }
    if (!name_.empty()) unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  }
  CallDirectory(const CallDirectory&) = delete;
  CallDirectory& operator=(const CallDirectory&) = delete;

  /// Makes it (jd.PID.RANDOM, 0700) and opens it by a handle its child inherits. 0 or errno.
  int make() {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ (static_cast<std::uint64_t>(seed()) << 32));
    for (int attempt = 0; attempt < 16; ++attempt) {
      const Text name = "jd." + std::to_string(getpid()) + "." + std::to_string(random() % 1000000000);
      if (mkdirat(parent_, name.c_str(), 0700) == 0) {
        name_ = name;
        break;
      }
      if (errno != EEXIST) return errno;
    }
    if (name_.empty()) return EEXIST;
    // Without close-on-exec: the picker reaches the directory through this handle.
    handle_ = openat(parent_, name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    return handle_ >= 0 ? 0 : errno;
  }
  int handle() const { return handle_; }

 private:
  int parent_;
  int handle_ = -1;
  Text name_;
};

/// Reads the jump script the picker left in the call's directory and gives the path its cd
/// line changes to (cmd's reading: %% as %, "" as "). Nothing (no jump) with a message for a
/// file that is not the user's own regular file or not a script of the picker's, or a path
/// holding a NUL byte or longer than the system takes.
bool readJump(int directory, Text& path) {
  const int fd = openat(directory, file_names::kJumpScript.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    complain("ignoring the jump script: not a file of your own");
    if (fd >= 0) close(fd);
    return false;
  }
  // At most the bytes of the script of a path at the limit: every byte doubled, the lines around.
  const std::size_t most = 2 * kPathMax + 32;
  Text content(most + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < content.size() && (n = read(fd, content.data() + got, content.size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  content.resize(got);
  const Text tooLong = "the path picked is longer than the system path limit (" + std::to_string(kPathMax) +
                       " bytes): refused";
  if (content.find('\0') != Text::npos) {
    complain("the path picked holds a NUL byte: refused");
    return false;
  }
  if (got > most) {
    complain(tooLong);
    return false;
  }
  const std::vector<Text> lines = linesOf(content);
  const Text line = lines.size() >= 2 ? lines[1] : Text();
  if (line.size() < 5 || line.compare(0, 4, "cd \"") != 0 || line.back() != '"') {
    complain("the jump script is not one of the picker's");
    return false;
  }
  path.clear();
  for (std::size_t i = 4; i + 1 < line.size(); ++i) {
    path += line[i];
    if ((line[i] == '%' || line[i] == '"') && i + 2 < line.size() && line[i + 1] == line[i]) ++i;
  }
  if (path.size() > kPathMax) {
    complain(tooLong);
    return false;
  }
  // A relative path is taken from the current directory, never from CDPATH.
  if (path[0] != '/') path = "./" + path;
  return true;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int classicCall(Call& call) {
  // Until the call's directory is gone again, these signals only end the call at a point
  // where it can clean up.
  // Ctrl+Z leaves the call going, and the picker it starts inherits that: a call stopped
  // inside the wrapper's capture of its path would keep the terminal and leave the shell
  // waiting for it.
  signal(SIGTSTP, SIG_IGN);
  const int endings[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  for (const int sig : endings) {
    struct sigaction previous = {};
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction noting = {};
    noting.sa_handler = noteSignal;
    sigemptyset(&noting.sa_mask);
    sigaction(sig, &noting, nullptr);
  }
  const int parent = static_cast<int>(call.directory.handle());
  const Text listPath = inside(call.directory.path(), file_names::kActiveList);
  struct stat info;
  if (fstatat(parent, file_names::kActiveList.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    complain("there is no active list (" + shown(listPath) + "); make one with: jd --scan");
    return kFailed;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    complain("the active list " + shown(listPath) + " is not a file of your own");
    return kFailed;
  }
  if (info.st_size == 0) {
    complain("the active list " + shown(listPath) + " is empty; make it with: jd --scan");
    return kFailed;
  }
  CallDirectory callDirectory(parent);
  if (const int error = callDirectory.make(); error != 0) {
    complain("cannot make a directory in " + shown(call.directory.path()) + ": " + std::strerror(error));
    return kFailed;
  }
  const int here = callDirectory.handle();
  if (linkat(parent, file_names::kActiveList.c_str(), here, file_names::kActiveList.c_str(), 0) != 0 &&
      symlinkat(("../" + file_names::kActiveList).c_str(), here, file_names::kActiveList.c_str()) != 0) {
    complain("cannot link the active list into the call's directory: " + Text(std::strerror(errno)));
    return kFailed;
  }
  if (gClassicSignal != 0) return 128 + gClassicSignal;

  jdtool::ChildOptions options;
  const Text temp = jdtool::descriptorPath(here);
  options.set = {{"TEMP", temp}, {"temp", temp}};
  options.unset = {"DIRPICK_DAILY"};
  options.inherited = {here};
  int signalled = 0;
  options.signalled = &signalled;
  std::vector<Text> argv = {jdtool::findProgram("dirpick")};
  argv.insert(argv.end(), call.arguments.begin(), call.arguments.end());
  const int picked = jdtool::runChild(argv, options);
  if (picked < 0) {
    complain(shown(argv[0]) + " cannot be run: " + std::strerror(errno));
    return kFailed;
  }
  if (picked > 128) return picked;  // the picker ended by a signal (130 for Ctrl+C)
  if (signalled != 0 || gClassicSignal != 0) return 128 + (signalled != 0 ? signalled : gClassicSignal);
  if (picked != 0) return picked;
  if (faccessat(here, file_names::kJumpScript.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) return 1;  // no jump
  Text path;
  if (!readJump(here, path)) return kFailed;
  path += "\n";
  if (const int error = writeAll(gPathDescriptor ? 3 : 1, path); error != 0) {
    complain(Text("the path picked could not be handed over: ") + std::strerror(error));
    return kFailed;
  }
  return 0;
}

#else

int classicCall(Call&) {
  complain("--classic is for POSIX shells; jd.cmd makes the classic call itself");
  return kFailed;
}

#endif

// ---- the small ones -------------------------------------------------------------------------

int printHome(Call& call) {
  print(call.directory.path() + "\n");
  return 0;
}

int printVersion(Call&) {
  print("jdtool " JDTOOL_VERSION "\n");
  return 0;
}

// The help of jd, the shell command (jd --help in bash, zsh and fish), within 80 columns.
constexpr const char* kJdUsage =
    "usage: jd WORDS...          change to the best directory matching WORDS\n"
    "       jd                   a menu of the directories you go to most\n"
    "       jd PATH              change to PATH (., .., /..., ~..., or holding a /)\n"
    "       jd -                 back to the previous directory\n"
    "       jd --print WORDS...  print the best match, change nothing\n"
    "       jd --scan [--add] [ROOT...]  make the list below each ROOT (default: the\n"
    "                            roots of the last scan, else home); --add adds ROOTs\n"
    "       jd --status          where the files are, the list, the roots, the record\n"
    "       jd --forget [PATH]   drop PATH (default: this directory) from the record\n"
    "       jd --version, --help\n"
    "       jd -- WORDS...       WORDS that start with a dash\n"
    "\n"
    "Several words match a path holding them in order, the last in its last part;\n"
    "directories you go to come first. Menu keys: Up, Down, PageUp, PageDown, Home,\n"
    "End move; typing narrows, Backspace widens, Ctrl+U clears; Enter changes there;\n"
    "Escape or Ctrl+C gives up.\n"
    "Alt+J at the prompt (bash, zsh, fish) opens the menu at once: typing searches\n"
    "the list and the record, Enter changes there, Escape keeps the line you typed.\n"
    "\n"
    "Settings (shell variables): JD_MODE=classic the classic picker; JD_RECORD=0 no\n"
    "record of the directories you enter; JD_REFRESH_HOURS=N refresh a list older\n"
    "than N hours in the background (default 24, 0 never); JD_KEY=SEQ the menu's key\n"
    "(default \\ej, Alt+J; empty: none; set it in the start-up file before jd's line).\n"
    "Status: 0 changed directory, 1 no jump, 2 usage, 130 Ctrl+C.\n";

int printJdUsage(Call&) {
  print(kJdUsage);
  return 0;
}

int printHelp(Call&);

constexpr int kAny = -1;

struct Tool {
  const char* option;
  const char* argumentNames;  // for the help; "" for none
  int fewestArguments;
  int mostArguments;  // kAny: no limit
  bool opensDirectory;
  const char* help;
  int (*run)(Call& call);
};

const Tool kTools[] = {
    {"--record", "DIR", 1, 1, true, "record a visit of DIR (absolute; ignored if no directory)",
     recordVisit},
    {"--forget", "PATH...", 1, kAny, true, "remove each PATH from the record of visits", forgetPaths},
    {"--scan", "[--add] [ROOT...]", 0, kAny, true, "make the list (ROOTs replace the roots kept; --add adds)",
     scan},
    {"--refresh", "", 0, 0, true, "the scan of the roots kept, quietly, one at a time", refresh},
    {"--status", "", 0, 0, true, "where the files are, the list, roots, exclusions, refresh", status},
    {"--complete", "WORD", 1, 1, true, "names of directories for the shell to complete WORD", complete},
    {"--classic", "WORDS...", 1, kAny, true, "run the picker on WORDS; the path picked on fd 3", classicCall},
    {"--home", "", 0, 0, true, "print the directory of the files (the list, the record)", printHome},
    {"--version", "", 0, 0, false, "print the version", printVersion},
    {"--usage", "", 0, 0, false, "print the help of jd, the shell command", printJdUsage},
    {"--help", "", 0, 0, false, "print this help", printHelp},
};

int printHelp(Call&) {
  Text text = "Usage: jdtool OPTION [ARGUMENT...]\nThe helper of jd: what is not a jump.\n\n";
  for (const Tool& tool : kTools) {
    Text left = Text("  ") + tool.option + (*tool.argumentNames != '\0' ? " " : "") + tool.argumentNames;
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    if (left.size() + std::strlen(tool.help) > kColumns) left = left.substr(0, left.size() - 1) + "\n" + Text(22, ' ');
    text += left + tool.help + "\n";
  }
  text += "\nExit status: 0 done; 1 it could not be done (a message says why);\n2 a bad option.\n"
          "--scan ends with listscan's status; --classic with 0 after a pick, 1 with\n"
          "none, 128+N when the picker ended by signal N (130 for Ctrl+C).\n";
  print(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  gPathDescriptor = fcntl(3, F_GETFD) != -1;
#endif
  std::vector<Text> words(argv + 1, argv + argc);
  const Tool* tool = nullptr;
  if (!words.empty()) {
    for (const Tool& candidate : kTools) {
      if (words[0] == candidate.option) tool = &candidate;
    }
  }
  if (tool == nullptr) {
    complain(words.empty() ? Text("an option is needed (jdtool --help lists them)")
                           : "unknown option " + words[0] + " (jdtool --help lists them)");
    return kUsage;
  }
  const bool quiet = tool->run == refresh;  // the background refresh never writes to the terminal
  Call call;
  call.arguments.assign(words.begin() + 1, words.end());
  const int count = static_cast<int>(call.arguments.size());
  if (count < tool->fewestArguments || (tool->mostArguments != kAny && count > tool->mostArguments)) {
    if (!quiet) {
      complain(Text(tool->option) + (*tool->argumentNames != '\0' ? Text(" takes ") + tool->argumentNames
                                                                   : Text(" takes no argument")));
    }
    return kUsage;
  }
  if (tool->opensDirectory) {
    Text message;
    if (!call.directory.open(platform::lookupEnvironment, message)) {
      if (!quiet) complain(message);
      return kFailed;
    }
  }
  return tool->run(call);
}
