// The screen of the VT console: a console model mirrored to an xterm-compatible terminal.
// It remembers what the terminal shows and which cells the program has written, and makes
// of the difference one frame of bytes. It touches no file descriptor.
//
// Sequences sent (ESC = 0x1B, CSI = ESC [):
//   CSI row;col H        CUP, cursor to a cell (1-based); always used after the last column
//   CSI 0;fg;bg m        SGR, the colours of an attribute; CSI 0 m for attribute 7 and at the
//                        end of every frame
//   CSI ?25l / CSI ?25h  DECTCEM, cursor hidden / shown
//   CSI ?7l / CSI ?7h    DECAWM off while cells are written, so nothing wraps or scrolls
//   CSI K                erase to the end of the row, after a row holding UTF-8 text
//   CSI rows;1H + LF x n the whole screen scrolled up n rows (into the terminal's history)
//   CSI H CSI 2J         erase the screen before a repaint (continued, resized)
//   BEL                  Beep
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console_model.h"

namespace console {

/// The SGR sequence for a console attribute (its low byte: colour bit 0 blue, 1 green,
/// 2 red, 3 bright; foreground + 16 * background): CSI 0 m for 7, else CSI 0;fg;bg m; with
/// ;4 for kUnderscore and ;7 for kReverseVideo before the m (CSI 0;7 m for 7 reversed).
std::string sgrForAttribute(uint16_t attributes);

/// Appends how the byte of a cell looks on a UTF-8 terminal: 0x20..0x7E as they are, 0xFF
/// as the placeholder, every other byte as its code page 437 glyph in UTF-8 (never a control
/// character). The bytes of an invisible UTF-8 character show as placeholders too, one cell
/// a byte.
void appendCellGlyph(std::string& out, uint8_t byte);

class VtScreen {
 public:
  /// A terminal of width x height whose contents are unknown; its cursor is at a place
  /// not known yet (see cursorAt).
  VtScreen(int width, int height);

  /// The program changed these cells of row y: the terminal must show them.
  void cellsWritten(int y, int left, int right);
  /// The terminal's cursor is at (x, y), as the terminal reported.
  void cursorAt(int x, int y);
  /// The terminal's cursor was moved by something else (CR sent, a terminal reply lost).
  void cursorLost() { termPosKnown_ = false; }

  /// The whole screen moved up n rows (0 < n < height) and the terminal is to scroll
  /// itself, so that the rows leaving the top go to its history. Call render with the model
  /// as it was before the move first, and report no cell of the move through cellsWritten.
  void scrollUp(int n);
  void beep() { out_ += '\a'; }
  /// Forgets what the terminal shows: the next frame erases it and paints every cell the
  /// program has written (after the process was stopped and continued).
  void repaintAll();
  /// The terminal now has the model's (new) size: the next frame erases it and paints the
  /// whole model, so no row of the old layout stays.
  void resized(const ConsoleModel& model);
  /// The cursor was shown behind the screen's back (the terminal was put back on a stop).
  void cursorShownElsewhere() { termCursorVisible_ = true; }
  /// The terminal shows cells of the program, which something else may have overwritten.
  bool showsCells() const;

  /// The bytes that make the terminal show the model: the cells not shown yet, then the
  /// cursor where the model has it (when placeCursor; else the cursor stays where it is)
  /// and its visibility; "" when nothing changed.
  std::string frame(const ConsoleModel& model, bool placeCursor);
  /// Cells gathered for a frame in the model's present layout (before a native scroll).
  void render(const ConsoleModel& model);
  /// Drops what was gathered (the output is no console).
  void discard() { out_.clear(); }

 private:
  struct Shown {
    uint8_t ch = ' ';
    uint16_t attributes = 7;
    bool known = false;  ///< the terminal is known to show ch in attributes
  };

  void markPainted(int x, int y, int count);
  void renderRow(const ConsoleModel& model, int y);
  void renderWholeRow(const ConsoleModel& model, int y);
  void moveTo(int x, int y);
  void setSgr(uint16_t attributes);
  void resetSize(int width, int height);

  int width_;
  int height_;
  std::string out_;                 // gathered, not yet in a frame
  std::vector<uint8_t> painted_;    // the program has written this cell
  std::vector<Shown> shown_;        // what the terminal shows
  std::vector<uint8_t> shownUtf8_;  // the terminal's row holds UTF-8 text (columns differ)
  int termX_ = 0;
  int termY_ = 0;
  bool termPosKnown_ = false;
  int termSgr_ = -1;  // the attribute the terminal uses (colours and flags); -1 unknown
  bool termCursorVisible_ = true;
  bool clearPending_ = false;
};

}  // namespace console
