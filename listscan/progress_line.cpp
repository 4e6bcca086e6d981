#include "progress_line.h"

#include <vector>

#include "scan_messages.h"
#include "scan_platform.h"

namespace listscan {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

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

}  // namespace

Text progressText(std::uint64_t directories, const Text& path, int width, bool utf8) {
  const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  Text text = countOf(directories, "directory", "directories");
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

ProgressLine::ProgressLine(int width) : width_(width), utf8_(width > 0 && terminalIsUtf8()) {}

void ProgressLine::show(std::uint64_t directories, const Text& path) {
  if (width_ <= 0) return;
  const auto now = Clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  if (!path.empty()) path_ = path;
  // Padded to the full width, so no terminal needs an erase sequence.
  Text line(1, '\r');
  line += progressText(directories, path_, width_, utf8_);
  printTo(stderr, line);
  drawn_ = true;
  lastDraw_ = now;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  Text blank(static_cast<std::size_t>(width_ + 1), ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  printTo(stderr, blank);
  drawn_ = false;
}

}  // namespace listscan
