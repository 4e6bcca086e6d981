#include "daily_run.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "daily_menu.h"
#include "daily_query.h"
#include "file_names.h"
#include "file_window.h"
#include "replacement_file.h"
#include "system_platform.h"
#include "terminal_text.h"
#include "visit_record.h"

namespace picker {

int writeHandover(const Text& file, std::string_view path) {
#ifdef _WIN32
  constexpr std::string_view kLineEnd = "\r\n";
#else
  constexpr std::string_view kLineEnd = "\n";
#endif
  ReplacementFile handover;
  if (const int error = handover.open(file, {}); error != 0) return error;
  std::fwrite(path.data(), 1, path.size(), handover.stream());
  std::fwrite(kLineEnd.data(), 1, kLineEnd.size(), handover.stream());
  return handover.commit();
}

bool refreshDue(double hours, std::int64_t modified, std::int64_t now) {
  return hours > 0 && static_cast<double>(now - modified) > hours * 3600;
}

// ---- gone directories ---------------------------------------------------------------------

struct PresenceCheck::Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::string, daily_system::Presence> byPath;
};

PresenceCheck::PresenceCheck(Probe probe, std::chrono::milliseconds bound)
    : probe_(std::move(probe)), bound_(bound), answers_(std::make_shared<Answers>()) {}

void PresenceCheck::look(const std::vector<std::string>& paths) {
  std::vector<std::string> asked;
  for (const std::string& path : paths) {
    if (looked_.insert(path).second) asked.push_back(path);
  }
  if (asked.empty()) return;
  for (const std::string& path : asked) {
    try {
      // The thread holds what it needs itself: it may outlive this object (a file system
      // that never answers).
      std::thread([answers = answers_, probe = probe_, path] {
        const daily_system::Presence presence = probe(path);
        const std::lock_guard<std::mutex> hold(answers->mutex);
        answers->byPath.emplace(path, presence);
        answers->arrived.notify_all();
      }).detach();
    } catch (...) {
      // No thread to be had: the path counts as present.
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  std::unique_lock<std::mutex> hold(answers_->mutex);
  answers_->arrived.wait_until(hold, deadline, [&] {
    return std::all_of(asked.begin(), asked.end(),
                       [&](const std::string& path) { return answers_->byPath.count(path) != 0; });
  });
  for (const std::string& path : asked) {
    const auto answer = answers_->byPath.find(path);
    if (answer != answers_->byPath.end() && answer->second == daily_system::Presence::gone) gone_.insert(path);
  }
}

// ---- the numbered prompt --------------------------------------------------------------------

namespace daily_system {

PromptStreams::PromptStreams() {
  in_ = openTerminal(false);
  out_ = in_ != nullptr ? openTerminal(true) : nullptr;
  own_ = out_ != nullptr;
  if (!own_) {
    if (in_ != nullptr) std::fclose(in_);
    in_ = stdin;
    out_ = stderr;
  }
}

PromptStreams::~PromptStreams() {
  if (!own_) return;
  std::fclose(in_);
  std::fclose(out_);
}

}  // namespace daily_system

PromptAnswer readPromptAnswer(std::string_view line, std::size_t rows) {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {PromptAnswer::giveUp};
  line = line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first);
  std::size_t number = 0;
  for (char c : line) {
    if (c < '0' || c > '9' || number > rows) return {PromptAnswer::again};
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  if (number < 1 || number > rows) return {PromptAnswer::again};
  return {PromptAnswer::chosen, number - 1};
}

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

void complain(const std::string& message) {
  const std::string line = "jd: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string shown(std::string_view text) { return terminal_text::shown(text, daily_system::namesEncoding()); }

std::string inDirectory(const state::Directory& directory, const std::string& name) {
  return directory.path() + kSeparator + name;
}

// ---- the list -----------------------------------------------------------------------------

struct ListFile {
  platform::FileWindow window;  // the list mapped, where the platform maps it
  std::string copy;             // else its bytes read
  std::string_view bytes;
  std::int64_t modified = 0;
  bool modifiedKnown = false;
};

/// Maps the list whole where the platform can (a list cut short while mapped reads as
/// ending at the cut, never as a fault), else reads it whole. False with a message.
bool readList(const state::Directory& directory, ListFile& list, std::string& message, bool mayMap = true) {
  const std::string where = inDirectory(directory, file_names::kActiveList);
  std::FILE* file = directory.openForReading(file_names::kActiveList);
  if (file == nullptr) {
    if (errno == ENOENT) {
      message = "there is no list of directories in " + shown(directory.path()) + " yet: jd --scan makes one";
    } else {
      message = "the list " + shown(where) + " cannot be read: " + std::strerror(errno);
    }
    return false;
  }
  list.modifiedKnown = daily_system::modifiedAt(file, list.modified);
  std::int64_t size = 0;
  bool failed = false;
  int error = 0;
  if (mayMap && platform::measureSize(file, size) && size > 0 && static_cast<std::uint64_t>(size) <= SIZE_MAX &&
      list.window.map(file, 0, static_cast<std::size_t>(size))) {
    list.bytes = std::string_view(list.window.data(), list.window.size());
  } else if (platform::seekInput(file, 0)) {
    std::vector<char> buffer(1 << 16);
    bool ended = false;
    while (const std::size_t n = platform::readText(file, buffer.data(), buffer.size(), ended)) {
      list.copy.append(buffer.data(), n);
    }
    failed = std::ferror(file) != 0;
    error = errno;
    list.bytes = list.copy;
  } else {
    failed = true;
    error = errno;
  }
  std::fclose(file);
  if (failed) {
    message = "the list " + shown(where) + " cannot be read: " + std::strerror(error);
    return false;
  }
  std::string_view lines = list.bytes;
  if (lines.starts_with("\xEF\xBB\xBF")) lines.remove_prefix(3);
  if (lines.find_first_not_of("\r\n") == std::string_view::npos) {
    message = "the list of directories in " + shown(directory.path()) + " is empty: jd --scan makes it again";
    return false;
  }
  return true;
}

// ---- the search, gone directories left out ------------------------------------------------

}  // namespace

DailySearch::DailySearch(std::string_view list, const std::vector<Visit>& record, std::int64_t now,
                         std::string_view term)
    : candidates_(std::make_unique<DailyCandidates>(list, record, now)),
      query_(std::make_unique<DailyQuery>(*candidates_)) {
  if (!term.empty()) query_->assign(term);
}

DailySearch::~DailySearch() = default;

void DailySearch::leaveOutGone(PresenceCheck& check) {
  std::set<std::string> leftRecord;
  for (;;) {
    const std::span<const DailyMatch> rows = query_->ranked(0, kShownRows);
    std::vector<std::string> paths;
    for (const DailyMatch& row : rows) paths.emplace_back(query_->path(row));
    check.look(paths);
    bool changed = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!check.gone(paths[i])) continue;
      leftOut_.insert(paths[i]);
      candidates_->leaveOut(rows[i].position);
      if (rows[i].recorded() && leftRecord.insert(paths[i]).second) goneRecorded_.push_back(paths[i]);
      changed = true;
    }
    if (!changed) return;
    query_->dropLeftOut();
  }
}

namespace {

// ---- choosing -------------------------------------------------------------------------------

bool readLine(std::FILE* in, std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

/// The choice on a terminal without cursor control: the first rows numbered, then the
/// number asked for until it is one of them, an empty answer or the end of the input.
MenuOutcome numberedChoice(DailyQuery& query) {
  daily_system::PromptStreams streams;
  const std::span<const DailyMatch> rows = query.ranked(0, kShownRows);
  std::vector<std::string> paths;
  for (const DailyMatch& row : rows) paths.emplace_back(query.path(row));
  const int width = static_cast<int>(std::to_string(paths.size()).size());
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string number = std::to_string(i + 1);
    text += std::string(static_cast<std::size_t>(width) - number.size(), ' ') + number + "  " + shown(paths[i]) + "\n";
  }
  if (const std::size_t more = query.count() - paths.size(); more > 0) {
    text += "(";
    text += std::to_string(more);
    text += " more: more words narrow the search)\n";
  }
  std::fputs(text.c_str(), streams.out());
  for (std::string line;;) {
    std::fputs("Number (Enter gives up): ", streams.out());
    std::fflush(streams.out());
    if (!readLine(streams.in(), line)) {
      std::fputs("\n", streams.out());
      return {MenuOutcome::cancelled, {}};
    }
    const PromptAnswer answer = readPromptAnswer(line, paths.size());
    if (answer.kind == PromptAnswer::chosen) return {MenuOutcome::chosen, paths[answer.row]};
    if (answer.kind == PromptAnswer::giveUp) return {MenuOutcome::cancelled, {}};
  }
}

/// What follows "no match for WORDS" when matches were left out: else they would seem
/// never to have been in the list.
std::string leftOutNote(std::size_t leftOut) {
  if (leftOut == 0) return {};
  return " (" + std::to_string(leftOut) +
         (leftOut == 1 ? " match left out: its directory is" : " matches left out: their directories are") +
         " gone or out of reach)";
}

DailyMenuOptions menuOptions(const PickRequest& request) {
  DailyMenuOptions options;
  options.colour = request.colour;
  options.encoding = daily_system::namesEncoding();
  return options;
}

/// A jump's path goes to the handover file when one is named, else to descriptor 3 when it
/// is open; a path printed for a script (DIRPICK_DAILY=print) always to standard output.
int handOver(const std::string& path, const PickRequest& request) {
  const bool jump = request.daily != DailyAction::print;
#ifdef _WIN32
  // No directory name holds these: such a list line is no path to change to, and a quote in
  // it would end the path the wrapper quotes.
  if (jump && std::any_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || std::strchr("\"<>|", c) != nullptr;
      })) {
    complain("cannot change to " + shown(path) + ": no directory can be named so");
    return kNoJumpStatus;
  }
#endif
  const bool toDescriptor3 = request.resultOnDescriptor3 && jump;
  if (const int error = jump && !request.handoverFile.empty()
                            ? writeHandover(request.handoverFile, path)
                            : daily_system::handOver(path + "\n", toDescriptor3);
      error != 0) {
    complain(std::string("the path could not be handed over: ") + std::strerror(error));
    return kNoJumpStatus;
  }
  return 0;
}

int run(console::ConsoleTerminal& terminal, const PickRequest& request, const state::Lookup& environment) {
  if (request.daily == DailyAction::unknown) {
    complain("DIRPICK_DAILY=" + shown(request.dailyValue) + " is not known (1, menu or print)");
    return kUsageStatus;
  }
  state::Directory directory;
  Text message;
  if (!directory.open(environment, message)) {
    complain(message);
    return kNoJumpStatus;
  }
  ListFile list;
  if (!readList(directory, list, message)) {
    complain(message);
    return kNoJumpStatus;
  }
  std::vector<Visit> record;
  if (const int error = visits::readVisits(directory, record); error != 0) {
    complain("the record of visits " + shown(inDirectory(directory, file_names::kVisits)) +
             " cannot be read (" + std::strerror(error) + "); searching the list alone");
    record.clear();
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  PresenceCheck check(daily_system::lookAt, kLookBound);
  std::optional<DailySearch> search;
  const auto searchList = [&] {
    search.emplace(list.bytes, record, now, request.term);
    search->leaveOutGone(check);
  };
  searchList();
  // A list cut short while it is mapped reads as ending at the cut, so bytes the search read
  // may have changed since: it is read whole and searched again. False with a message said.
  const auto searchAgainIfCut = [&] {
    if (!list.window.cut()) return true;
    ListFile again;
    if (!readList(directory, again, message, false)) {
      complain(message);
      return false;
    }
    search.reset();
    list.window.unmap();
    list.copy = std::move(again.copy);
    list.bytes = list.copy;
    searchList();
    return true;
  };
  if (!searchAgainIfCut()) return kNoJumpStatus;
  std::string best;
  do {
    DailyQuery& query = search->query();
    best = query.count() == 0 ? std::string() : std::string(query.path(query.ranked(0, 1)[0]));
  } while (list.window.cut() && searchAgainIfCut());  // cut again after the first look: a copy is searched
  if (list.window.cut()) return kNoJumpStatus;  // the copy could not be read (said)
  DailyQuery& query = search->query();

  const bool noWords = query.words().empty();
  // The menu needs a console on both sides; else the terminal is asked for a number.
  const bool onConsole = terminal.outputIsConsole() && terminal.inputIsConsole();
  // DIRPICK_DAILY=menu opens the menu on whatever matches, nothing included: the user types
  // the query there.
  const bool browse = request.daily == DailyAction::browse;
  int status = kNoJumpStatus;
  bool offered = false;  // a jump or a menu: the moment to look at the list's age
  if (query.count() == 0 && !(browse && onConsole)) {
    complain(noWords ? std::string("no directory is recorded yet: jd WORDS searches the list, and the "
                                   "directories you go to are remembered")
                     : "no match for " + shown(request.term) + leftOutNote(search->leftOut()));
  } else if (request.daily == DailyAction::print || (query.count() == 1 && !noWords && !browse)) {
    status = handOver(best, request);
    offered = request.daily != DailyAction::print;
  } else {
    const MenuOutcome outcome = onConsole ? runDailyMenu(terminal, query, menuOptions(request))
                                    : numberedChoice(query);
    offered = true;
    if (outcome.kind == MenuOutcome::chosen) {
      if (list.window.cut() && daily_system::lookAt(outcome.path) == daily_system::Presence::gone) {
        // The row was read from a list cut short under the menu.
        complain("the list changed while the menu was open: try again");
      } else {
        status = handOver(outcome.path, request);
      }
    }
    if (outcome.kind == MenuOutcome::interrupted) status = kInterruptedStatus;
  }
  if (!search->goneRecorded().empty()) {
    std::size_t dropped = 0;
    visits::forgetVisits(directory, search->goneRecorded(), dropped);  // the next run looks again if this failed
  }
  if (offered && list.modifiedKnown && refreshDue(request.refreshHours, list.modified, now)) {
    daily_system::startRefresh();
  }
  return status;
}

}  // namespace

int runDaily(console::ConsoleTerminal& terminal, const PickRequest& request, const state::Lookup& environment) {
#ifndef _WIN32
  // Ctrl+Z (SIGTSTP) leaves the run going, whether or not the shell made it ignored: a run
  // stopped inside the wrapper's capture of its path would keep the terminal and leave the
  // shell waiting for it. The detached refresh starts with every signal at its default.
  signal(SIGTSTP, SIG_IGN);
#endif
  try {
    return run(terminal, request, environment);
  } catch (...) {
    complain("out of memory");
    return kNoJumpStatus;
  }
}

}  // namespace picker
