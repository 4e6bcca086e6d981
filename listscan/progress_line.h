// The progress line that listscan keeps on a terminal: the count of directories and the end
// of the latest path, redrawn at most ten times a second, cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>

#include "text.h"

namespace listscan {

/// The progress line: the count and as much of the path's end as fits in width - 1 columns,
/// padded with blanks to them. The path is shown as terminal text (terminal_text.h; UTF-8 when
/// utf8, else a code page's bytes): controls, invisible characters and bytes that are no
/// character are shown as "?", so no name can send a control sequence to the terminal.
Text progressText(std::uint64_t directories, const Text& path, int width, bool utf8);

/// The progress line on standard error.
class ProgressLine {
 public:
  /// width: the terminal's; 0 when standard error is no terminal, and nothing is ever drawn.
  explicit ProgressLine(int width);

  /// Shows the count and path (empty: the path shown before) when the last redraw is a tenth
  /// of a second ago, or nothing is shown yet.
  void show(std::uint64_t directories, const Text& path);

  /// Blanks the line and puts the cursor at its start.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  const int width_;
  const bool utf8_;
  bool drawn_ = false;
  Clock::time_point lastDraw_;
  Text path_;
};

}  // namespace listscan
