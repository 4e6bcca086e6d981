/*
 * Builds a status line of exactly width - 1 columns and redraws it in place on standard error.
 * Each redraw starts with a carriage return and overwrites the one before, so the padding must be
 * counted in columns, not bytes.
 */
#include "progress_line.h"

#include <string>

#include "scan_messages.h"
#include "scan_platform.h"
#include "terminal_text.h"

namespace listscan {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

Text progressText(std::uint64_t directories, const Text& path, int width, bool utf8) {
  const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  Text text = countOf(directories, "directory", "directories");
  if (text.size() >= columns) return text.substr(0, columns);
  // Needs two blanks and at least four columns, enough for "..." and one more.
  if (!path.empty() && text.size() + 2 + 4 <= columns) {
    text += "  ";
    const auto encoding = utf8 ? terminal_text::Encoding::utf8 : terminal_text::Encoding::codePage;
    const int room = static_cast<int>(columns - text.size());
    int used = terminal_text::widthOf(path, encoding);
    if (used <= room) {
      text += terminal_text::shown(path, encoding);
    } else {
      // As much of the path's end as fits after "...".
      const Text tail = terminal_text::tailToWidth(path, room - 3, encoding);
      text += "...";
      text += tail;
      // Measured again because the tail can fall short: with one column left, a two-column
      // character is dropped and a blank fills the gap.
      used = 3 + terminal_text::widthOf(tail, encoding);
    }
    text.append(static_cast<std::size_t>(room - used), ' ');
    return text;
  }
  text.append(columns - text.size(), ' ');
  return text;
}

ProgressLine::ProgressLine(int width) : width_(width), utf8_(width > 0 && terminalIsUtf8()) {}

void ProgressLine::show(std::uint64_t directories, const Text& path) {
  if (width_ <= 0) return;
  const auto now = Clock::now();
  // A call that comes too soon returns before its path is stored, so that path is lost.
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
  // For width 80: a carriage return, 79 blanks and a carriage return.
  Text blank(static_cast<std::size_t>(width_ + 1), ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  printTo(stderr, blank);
  drawn_ = false;
}

}  // namespace listscan
