/*
 * Turns a record of visits into frecency ranks and packs rank, name match and component count into
 * one 64-bit key, smaller being better. The RecordIndex constructor does the work once: it filters
 * the visits, merges duplicates, joins the paths into one string and ranks them. Afterwards find()
 * maps a path to its entry number, which indexes both ranks and frecencies.
 */
#include "daily_ranking.h"

#include <algorithm>
#include <cmath>

namespace picker {

namespace {

constexpr std::size_t kFilterBits = 1 << 16;

// Reads only the length, last byte and middle byte, so different paths can share a bit: "/a/b" and
// "/c/b" do.
std::size_t filterBit(std::string_view path) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(path[i])); };
  std::uint32_t h = static_cast<std::uint32_t>(path.size()) * 0x9E3779B1u;
  if (!path.empty()) h ^= at(path.size() - 1) * 0x85EBCA77u ^ at(path.size() / 2) * 0xC2B2AE3Du;
  h ^= h >> 15;
  return h & (kFilterBits - 1);
}

}  // namespace

double frecency(const Visit& visit, std::int64_t now) {
  // The negated comparison also catches NaN.
  if (!(visit.count > 0) || !std::isfinite(visit.count)) return 0;
  constexpr std::int64_t kHour = 3600, kDay = 24 * kHour, kWeek = 7 * kDay;
  // The difference of two 64-bit times can overflow; a time that far off is simply old or new.
  const std::int64_t age = visit.lastVisit < now - kWeek ? kWeek : now - std::min(visit.lastVisit, now);
  if (age < kHour) return visit.count * 4;
  if (age < kDay) return visit.count * 2;
  if (age < kWeek) return visit.count / 2;
  return visit.count / 4;
}

RecordIndex::RecordIndex(const std::vector<Visit>& record, std::int64_t now) {
  // The entries kept, by their index in record, and their frecencies.
  std::vector<std::size_t> kept;
  std::unordered_map<std::string_view, std::uint32_t> seen;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const std::string& path = record[i].path;
    const double f = frecency(record[i], now);
    if (path.empty() || path.find('\n') != std::string::npos || path.back() == '\r' || f <= 0) continue;
    const auto [it, added] = seen.try_emplace(path, static_cast<std::uint32_t>(kept.size()));
    if (added) {
      kept.push_back(i);
      frecencies_.push_back(f);
    } else {
      // A duplicate keeps the place of its first occurrence; only its frecency can rise.
      frecencies_[it->second] = std::max(frecencies_[it->second], f);
    }
  }
  std::size_t bytes = 0;
  for (const std::size_t i : kept) bytes += record[i].path.size() + 1;
  paths_.reserve(bytes);
  // paths_ must be complete before byPath_ takes views into it, and must not change afterwards.
  for (const std::size_t i : kept) paths_.append(record[i].path).push_back('\n');

  std::vector<double> distinct = frecencies_;
  std::sort(distinct.begin(), distinct.end(), [](double a, double b) { return a > b; });
  // With equal values removed, an index here is a dense rank: frecencies 8, 2, 8 leave 8, 2 and
  // give ranks 0, 1, 0.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  filter_.assign(kFilterBits / 64, 0);
  ranks_.reserve(frecencies_.size());
  byPath_.reserve(kept.size());
  std::size_t offset = 0;
  for (std::uint32_t entry = 0; entry < kept.size(); ++entry) {
    const double f = frecencies_[entry];
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), f, [](double a, double b) { return a > b; });
    ranks_.push_back(static_cast<std::uint32_t>(at - distinct.begin()));
    const std::size_t length = record[kept[entry]].path.size();
    const std::string_view path = std::string_view(paths_).substr(offset, length);
    byPath_.emplace(path, entry);
    filter_[filterBit(path) / 64] |= std::uint64_t{1} << (filterBit(path) % 64);
    offset += length + 1;
  }
}

std::optional<std::uint32_t> RecordIndex::find(std::string_view path) const {
  // A clear bit proves the path absent; a set one may be a collision, so the map decides.
  if (byPath_.empty() || (filter_[filterBit(path) / 64] >> (filterBit(path) % 64) & 1) == 0) return std::nullopt;
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t DailyMatch::makeKey(std::uint32_t recordRank, NameMatch kind, std::size_t components) {
  constexpr std::size_t kMostComponents = (std::size_t{1} << 30) - 1;
  // Rank fills bits 32 to 63, kind bits 30 and 31, components the rest. The count is capped so
  // that it cannot spill into kind.
  return (std::uint64_t{recordRank} << 32) | (std::uint64_t{static_cast<std::uint8_t>(kind)} << 30) |
         std::min(components, kMostComponents);
}

DailyMatch DailyMatch::withKind(NameMatch kind) const {
  // The old kind bits are cleared first, since OR alone would mix both kinds.
  return {(key & ~(std::uint64_t{3} << 30)) | (std::uint64_t{static_cast<std::uint8_t>(kind)} << 30), position};
}

}  // namespace picker
