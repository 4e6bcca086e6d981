// The daily menu: the ranked matches of a query that narrows as the user types, drawn from
// the row where the command line left the cursor and erased on every way out.
//
// Screen: a first row "> QUERY" with "POSITION/MATCHES" at its right end (the chosen
// match's place in the ranking and the number of matches; "0/0" when none); below it at
// most 20 entry rows (fewer where the print area is shorter, fewer when fewer match), each
// the full width of the print area. A path too long for its row shows its end, the elided
// head marked "…" ("<" where the names are code-page bytes); Left shows more of the head (a
// quarter of the row a press, the elided end then marked "…" or ">"), Right goes back
// towards the end. The matched text is highlighted and the chosen row is in colour, or with
// no colour in reverse video and the matched text underlined. Characters are cut whole and
// measured in display cells; a character that is not printable (control bytes, bidi and
// zero-width characters, bytes that are no character) shows as one placeholder.
//
// Every row also fits the print area in bytes: a console cell holds one byte, and a VT
// terminal shows the bytes of consecutive cells as one character, so a row of multibyte
// names shows shorter than the row but never wraps. Where the console lays out characters
// itself (a Windows console under code page 65001: ConsoleTerminal::printsCharacters) the
// rows are written as text and each character costs the cells the console gives it, a wide
// one two; the encoding is then utf8.
//
// A typed character beyond ASCII reaches the query whole, by its code point
// (ConsoleTerminal::pollTypedKey), whether or not the console's code page has a byte for it.
//
// Keys: printable keys extend the query (a blank starts a new word), Backspace takes the
// last character back, Ctrl+U clears it; Up, Down, Page Up, Page Down, Home and End move the
// choice; Enter chooses (nothing while nothing matches); Escape and Ctrl+G give up; Ctrl+C
// is read as a key while the menu waits and gives up as `interrupted`. A resize redraws.
//
// On every way out (and on SIGTERM, SIGHUP, SIGQUIT, SIGINT through the signal owner's
// menu clean-up on POSIX) the rows the menu used are blanked and the cursor is put at
// column 1 of the row where the menu began (where that row went if the menu scrolled the
// screen to make room).
#pragma once

#include <string>

#include "console_terminal.h"
#include "daily_query.h"
#include "terminal_text.h"

namespace picker {

struct DailyMenuOptions {
  /// False (NO_COLOR): the chosen row in reverse video, the matched text underlined.
  bool colour = true;
  /// How names' bytes are characters on the terminal: utf8 where the terminal shows UTF-8
  /// (POSIX; a Windows console under code page 65001), codePage for a console's 8-bit code
  /// page; console::outputIsUtf8() tells which.
  terminal_text::Encoding encoding = terminal_text::Encoding::utf8;
};

/// The options for an environment whose NO_COLOR is noColor (nullptr: unset): no colour
/// when it is set and not empty. The encoding is left utf8.
DailyMenuOptions dailyMenuOptions(const char* noColor);

struct MenuOutcome {
  enum Kind { chosen, cancelled, interrupted } kind = cancelled;
  std::string path;  ///< chosen: the path's bytes
};

/// Runs the menu on query (starting from its present text) until a way out. With no console
/// on the output or the input it draws nothing and gives `cancelled`.
MenuOutcome runDailyMenu(console::ConsoleTerminal& terminal, DailyQuery& query, const DailyMenuOptions& options);

}  // namespace picker
