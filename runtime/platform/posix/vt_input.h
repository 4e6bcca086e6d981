// The key decoder of the VT terminal: bytes as xterm-compatible terminals (xterm, tmux) send
// them in, console key events out, with the virtual key, scan code, character and
// control-key state a Windows console would report for the same key on a US layout. It
// touches no file descriptor; the provider feeds it what it reads.
//
// Sequences understood (ESC = 0x1B, CSI = ESC [, SS3 = ESC O; m = 1 + Shift 1 + Alt 2 + Ctrl 4):
//   CSI A..D, SS3 A..D, CSI 1;m A..D      arrows, both cursor modes, with modifiers
//   CSI H/F, SS3 H/F, CSI 1;m H/F         Home / End
//   CSI n~, CSI n;m~                      1 7 Home, 4 8 End, 2 Insert, 3 Delete, 5 PgUp,
//                                         6 PgDn, 11..15 F1..F5, 17..21 F6..F10, 23 F11, 24 F12
//   SS3 P..S, CSI 1;m P..S                F1..F4
//   CSI [ A..E                            F1..F5 (linux console)
//   CSI Z                                 Shift+Tab
//   SS3 p..y n o j m k M                  the keypad in application mode
//   CSI r;c R                             the terminal's cursor position report: while one is
//                                         expected, the first one is it; otherwise swallowed
//                                         (CSI 1;m R is F3 with modifiers then)
//   ESC key                               that key with Alt
//   any other CSI sequence                swallowed
//   a UTF-8 character                     the key of that character: its code point, and
//                                         its byte of code page 437 ('?' where it has none)
// A lone ESC, or a sequence cut short, waits until the provider reports that the short wait
// for the rest has passed (timeout); then ESC is the Escape key. The rest of a sequence
// whose ESC was taken as Escape that way (`[...final` or `O final` arriving late, as over a
// slow link) is swallowed when it comes, so it never turns into keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console_api.h"

namespace console {

/// How long a reader of the terminal waits after a lone ESC (or a partial sequence) for the
/// rest of it before calling timeout: what waits then counts as typed as it stands.
inline constexpr int kEscapeWaitMs = 40;

class VtInputDecoder {
 public:
  /// Takes bytes as the terminal sent them; every complete key becomes an event at once.
  void feed(std::string_view bytes);
  /// True while bytes wait that may be the start of a longer key (a lone ESC, a partial
  /// sequence or UTF-8 character).
  bool hasPartial() const { return !pending_.empty(); }
  /// The wait for the rest of a partial key has passed: what waits is taken as it stands
  /// (a lone ESC is Escape, ESC O is Alt+O, a cut UTF-8 character is '?').
  void timeout();
  /// Takes the oldest key event; false when none waits.
  bool take(InputRecord& record);
  bool hasEvents() const { return !events_.empty(); }
  /// The byte the terminal sends for its erase key (VERASE): Backspace without Ctrl.
  void setEraseByte(uint8_t byte) { eraseByte_ = byte; }

  /// The cursor position query was sent: the first CSI row;col R from now on is its reply
  /// (even CSI 1;2 R, which is Shift+F3 at other times). Keys before and after it stay keys.
  void expectCursorReport() { reportExpected_ = true; }
  /// No reply is awaited any more (it did not come in time): a later one is swallowed.
  void stopExpectingCursorReport() { reportExpected_ = false; }
  bool cursorReportExpected() const { return reportExpected_; }
  /// The 1-based row and column of the reply, once it came; false before.
  bool takeCursorReport(int& row, int& column);

  /// True while the last key was an Escape made by the timeout and no byte has come since:
  /// the rest of a split sequence may still be on its way.
  bool restOfSplitKeyMayFollow() const { return restMayFollow_; }
  /// Bytes from now on are new keys, whatever they start with.
  void forgetSplitKey() { restMayFollow_ = false; }

 private:
  void decode(bool atTimeout);
  /// The bytes at the start of pending_ that finish a split sequence (0: none, or not yet
  /// known); needMore is set while they may still be incomplete.
  size_t restOfSplitKey(bool atTimeout, bool& needMore);
  /// Decodes one key at the start of s: the bytes it takes (0: incomplete, wait for more).
  /// key is set and isKey true when the bytes make a key; a swallowed sequence takes bytes
  /// without one.
  size_t decodeOne(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey);
  size_t decodeCsi(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey);
  size_t decodeSs3(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey) const;
  size_t decodeUtf8(std::string_view s, bool atTimeout, KeyEventRecord& key) const;
  KeyEventRecord singleByte(uint8_t b) const;

  std::string pending_;
  std::deque<InputRecord> events_;
  uint8_t eraseByte_ = 0x7F;
  bool reportExpected_ = false;
  bool reportTaken_ = false;
  int reportRow_ = 0;
  int reportColumn_ = 0;
  bool restMayFollow_ = false;
};

}  // namespace console
