#include "daily_query.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace picker {

namespace {

// The end of the line that begins at start in data[0, size): its LF, or size.
std::size_t lineEnd(const char* data, std::size_t size, std::size_t start) {
  const void* lf = std::memchr(data + start, '\n', size - start);
  return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
}

// The line that begins at start, without its line end.
std::string_view lineAt(std::string_view buffer, std::size_t start) {
  std::size_t end = lineEnd(buffer.data(), buffer.size(), start);
  if (end > start && buffer[end - 1] == '\r') --end;
  return buffer.substr(start, end - start);
}

std::size_t byteOrderMarkSize(std::string_view list) { return list.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

constexpr std::size_t kFirstRanked = 64;  // rows put in order at the first look, a few pages

}  // namespace

DailyCandidates::DailyCandidates(std::string_view list, const std::vector<Visit>& record, std::int64_t now)
    : list_(list), firstLine_(byteOrderMarkSize(list)), record_(record, now) {}

std::string_view DailyCandidates::path(const DailyMatch& match) const {
  return inList(match) ? lineAt(list_, match.position) : lineAt(record_.paths(), match.position - list_.size());
}

const std::vector<DailyMatch>& DailyCandidates::search(const std::vector<std::string>& words) const {
  // Collected where the last search left its room, then copied once to a set of the exact size.
  std::vector<DailyMatch>& found = searchRoom_;
  found.clear();
  WordsMatcher matcher(words);
  // Which recorded directories were found as lines of the list.
  std::vector<bool> foundInList(record_.size());
  if (!words.empty()) {
    const char* data = list_.data();
    const std::size_t size = list_.size();
    for (std::size_t start = firstLine_; start < size;) {
      const std::size_t end = lineEnd(data, size, start);
      const std::size_t contentEnd = end > start && data[end - 1] == '\r' ? end - 1 : end;
      const std::string_view line(data + start, contentEnd - start);
      NameMatch kind;
      if (matcher.match(line, kind)) {
        std::uint32_t rank = DailyMatch::kNotRecorded;
        if (const std::optional<std::uint32_t> entry = record_.find(line)) {
          rank = record_.rank(*entry);
          foundInList[*entry] = true;
        }
        found.push_back({DailyMatch::makeKey(rank, kind, componentCount(line)), start});
      }
      start = end + 1;
    }
  }
  const std::string_view paths = record_.paths();
  std::size_t offset = 0;
  for (std::uint32_t entry = 0; entry < record_.size(); ++entry) {
    const std::string_view recorded = lineAt(paths, offset);
    NameMatch kind;
    if (!foundInList[entry] && matcher.match(recorded, kind)) {
      found.push_back(
          {DailyMatch::makeKey(record_.rank(entry), kind, componentCount(recorded)), list_.size() + offset});
    }
    offset += recorded.size() + 1;
  }
  return found;
}

std::vector<DailyMatch> DailyCandidates::narrow(const std::vector<DailyMatch>& from, WordsMatcher& matcher) const {
  std::vector<DailyMatch> kept;
  kept.reserve(from.size());
  for (const DailyMatch& match : from) {
    NameMatch kind;
    if (matcher.match(path(match), kind)) kept.push_back(match.withKind(kind));
  }
  kept.shrink_to_fit();
  return kept;
}

DailyQuery::DailyQuery(const DailyCandidates& candidates) : candidates_(candidates), matcher_({}) {
  levels_.push_back({{}, 0, candidates_.search({}), 0});
}

const std::vector<std::string>& DailyQuery::words() const { return top().words; }

void DailyQuery::append(char c) {
  text_ += c;
  std::vector<std::string> words = queryWords(text_);
  const Level& below = top();
  // Nothing to narrow when the level below was never searched (after assign).
  if (below.searched && words == below.words) {
    const std::size_t owner = below.owner;
    levels_.push_back({std::move(words), owner, {}, 0});
    return;
  }
  // The matches of words lie among those before when only the last word grew.
  const bool narrows = below.searched && !below.words.empty() && words.size() == below.words.size() &&
                       std::equal(below.words.begin(), below.words.end() - 1, words.begin()) &&
                       words.back().starts_with(below.words.back());
  WordsMatcher matcher(words);
  std::vector<DailyMatch> matches =
      narrows ? candidates_.narrow(owner().matches, matcher) : std::vector<DailyMatch>(candidates_.search(words));
  matcher_ = std::move(matcher);
  levels_.push_back({std::move(words), levels_.size(), std::move(matches), 0});
}

void DailyQuery::assign(std::string_view text) {
  clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    levels_.push_back({queryWords(text.substr(0, i)), levels_.size(), {}, 0, false});
  }
  text_ = text.substr(0, text.size() - (text.empty() ? 0 : 1));
  if (!text.empty()) append(text.back());
}


bool DailyQuery::backspace() {
  if (text_.empty()) return false;
  text_.pop_back();
  levels_.pop_back();
  if (!top().searched) {
    top().matches = candidates_.search(top().words);
    top().searched = true;
  }
  if (matcher_.words() != top().words) matcher_ = WordsMatcher(top().words);
  return true;
}

void DailyQuery::clear() {
  text_.clear();
  levels_.resize(1);
  matcher_ = WordsMatcher({});
}

std::size_t DailyQuery::count() const { return owner().matches.size(); }

std::span<const DailyMatch> DailyQuery::ranked(std::size_t first, std::size_t n) {
  Level& level = owner();
  std::vector<DailyMatch>& matches = level.matches;
  const std::size_t size = matches.size();
  if (first >= size) return {};
  const std::size_t last = first + std::min(n, size - first);
  if (last > level.ranked) {
    const std::size_t want = std::min(size, std::max({last, 2 * level.ranked, kFirstRanked}));
    const auto from = matches.begin() + static_cast<std::ptrdiff_t>(level.ranked);
    if (want == size) {
      std::sort(from, matches.end());
    } else {
      std::partial_sort(from, matches.begin() + static_cast<std::ptrdiff_t>(want), matches.end());
    }
    level.ranked = want;
  }
  return {matches.data() + first, last - first};
}

std::vector<TextRange> DailyQuery::places(const DailyMatch& match) { return matcher_.places(path(match)); }

}  // namespace picker
