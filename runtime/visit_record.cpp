/*
 * Converts between the record's text and its entries, and applies visits, ageing and removals to
 * them. Both public changes go through changeRecord, which hands the entries it has read to a
 * callback and writes them back when the callback reports a change. The same path test guards
 * recording and parsing, so a path accepted for writing is also accepted when the file is read
 * again. Plain reading takes no lock here.
 */
#include "visit_record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace visits {
namespace {

constexpr std::string_view kFirstLine = "dirpick visits 1";
const Text kRecordName = "dirpick.visits";
const Text kLockName = "dirpick.visits.lock";

bool parseEntry(std::string_view line, Visit& entry) {
  const std::size_t first = line.find('\t');
  // Only the first two tabs separate fields; the rest of the line is the path, which may therefore
  // contain tabs itself.
  const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second == std::string_view::npos) return false;
  const char* begin = line.data();
  const auto count = std::from_chars(begin, begin + first, entry.count);
  const auto time = std::from_chars(begin + first + 1, begin + second, entry.lastVisit);
  // Each number must fill its whole field, so "1x" fails although it starts with a digit. Writing
  // !(count > 0) rather than count <= 0 also turns away NaN, which would otherwise spoil the sum
  // used in ageing.
  if (count.ec != std::errc() || count.ptr != begin + first || time.ec != std::errc() ||
      time.ptr != begin + second || !(entry.count > 0) || !std::isfinite(entry.count)) {
    return false;
  }
  entry.path.assign(line.substr(second + 1));
  return recordable(entry.path);
}

// Reads, changes and replaces the record under its lock; change gives false when it left
// the entries as they were, and nothing is written then.
template <typename Change>
int changeRecord(const state::Directory& directory, Change change) {
  state::FileLock lock;
  if (const int error = directory.lock(kLockName, lock); error != 0) return error;
  std::vector<Visit> entries;
  // A failed read must end here: going on with an empty list would replace the existing record
  // with almost nothing. The lock object lives until the function returns, so it spans the
  // replacement as well.
  if (const int error = readVisits(directory, entries); error != 0) return error;
  if (!change(entries)) return 0;
  state::Directory::ReplaceOptions options;
  options.locked = true;
  return directory.replaceFile(kRecordName, format(entries), options);
}

}  // namespace

bool recordable(const Text& path) {
#ifdef _WIN32
  const bool absolute = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  const bool absolute = !path.empty() && path[0] == '/';
#endif
  // An LF would split the entry into two lines of the file.
  return absolute && path.find('\n') == Text::npos && path.find('\0') == Text::npos;
}

std::vector<Visit> parse(std::string_view text) {
  std::vector<Visit> entries;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // The last line may lack its LF; end is then the text's size, and the inner min keeps the cut
    // from going past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    Visit entry;
    if (!(first && line == kFirstLine) && parseEntry(line, entry)) entries.push_back(std::move(entry));
    first = false;
  }
  return entries;
}

Text format(const std::vector<Visit>& entries) {
  Text text(kFirstLine);
  text += '\n';
  // The shortest form of a double takes at most 24 characters and a 64-bit integer at most 20, so
  // with two tabs 64 bytes are enough and the conversions need no error check.
  char number[64];
  for (const Visit& entry : entries) {
    auto end = std::to_chars(number, number + sizeof number, entry.count).ptr;
    *end++ = '\t';
    end = std::to_chars(end, number + sizeof number - 1, entry.lastVisit).ptr;
    *end++ = '\t';
    text.append(number, end);
    text += entry.path;
    text += '\n';
  }
  return text;
}

void age(std::vector<Visit>& entries, std::int64_t now) {
  double sum = 0;
  for (const Visit& entry : entries) sum += entry.count;
  // Scaling goes down to 90% of the limit, not to the limit itself, so the next visits do not each
  // trigger another scaling. A sum of 20000 gives the factor 9000 / 20000 = 0.45.
  const double factor = sum > kMostCounts ? 0.9 * kMostCounts / sum : 1;
  for (Visit& entry : entries) entry.count *= factor;
  std::erase_if(entries, [&](const Visit& entry) {
    return entry.count < 1 || (now - entry.lastVisit > kForgottenAfter && entry.count < kForgottenBelow);
  });
}

void addVisit(std::vector<Visit>& entries, const Text& path, std::int64_t now) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Visit& entry) { return entry.path == path; });
  if (found == entries.end()) {
    entries.push_back({path, 1, now});
  } else {
    found->count += 1;
    // Shells may get the lock in another order than they took their times; the later time wins, so
    // a visit at 98 leaves a stored 100 alone.
    found->lastVisit = std::max(found->lastVisit, now);
  }
  age(entries, now);
}

std::size_t dropPaths(std::vector<Visit>& entries, const std::vector<Text>& paths) {
  return std::erase_if(entries, [&](const Visit& entry) {
    return std::find(paths.begin(), paths.end(), entry.path) != paths.end();
  });
}

int readVisits(const state::Directory& directory, std::vector<Visit>& entries) {
  entries.clear();
  std::FILE* stream = directory.openForReading(kRecordName);
  // errno is read before any other call can change it. A record that does not exist yet counts as
  // an empty one.
  if (stream == nullptr) return errno == ENOENT ? 0 : errno;
  Text text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  const int error = std::ferror(stream) ? EIO : 0;
  std::fclose(stream);
  if (error == 0) entries = parse(text);
  return error;
}

int recordVisit(const state::Directory& directory, const Text& path, std::int64_t now) {
  if (!recordable(path)) return EINVAL;
  return changeRecord(directory, [&](std::vector<Visit>& entries) {
    addVisit(entries, path, now);
    return true;
  });
}

int forgetVisits(const state::Directory& directory, const std::vector<Text>& paths, std::size_t& dropped) {
  // Set before the lock is tried, because the callback does not run when locking or reading fails.
  dropped = 0;
  return changeRecord(directory, [&](std::vector<Visit>& entries) {
    dropped = dropPaths(entries, paths);
    return dropped > 0;
  });
}

}  // namespace visits
