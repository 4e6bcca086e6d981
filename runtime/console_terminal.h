// The console terminal: cursor placement and visibility, colours, the cursor's row, and text
// output with its own wrapping, scrolling and pending line feed; and key polling. Works on
// any provider of the console functions (console_api.h).
//
// Rows and columns count from 1 within the print area: terminal row r is buffer row T + r - 1,
// where T is the window top.
#pragma once

#include <cstdint>

#include "console_api.h"
#include "keyboard.h"
#include "system_services.h"
#include "text.h"

namespace console {

class ConsoleTerminal {
 public:
  ConsoleTerminal(ConsoleApi& console, SystemServices& services);

  /// The terminal of this process, on the platform's console.
  static ConsoleTerminal& process();

  /// Row 0 keeps the row, column 0 keeps the column; cursorVisibility 0 hides the cursor, a
  /// positive value shows it, a negative one leaves it. Out-of-range positions move nothing.
  void locate(int row, int column, int cursorVisibility);
  /// Hides the cursor where it is (locate(0, 0, 0)).
  void hideCursor() { locate(0, 0, 0); }
  /// Shows the cursor where it is (locate(0, 0, 1)).
  void showCursor() { locate(0, 0, 1); }
  /// keep: bit 0 keeps the remembered foreground, bit 1 the remembered background.
  void setColor(int foreground, int background, int keep = 0);
  /// The whole attribute, the colours with the flags beside them (kReverseVideo,
  /// kUnderscore); the colours are remembered as setColor's are.
  void setAttributes(uint16_t attributes);
  /// The cursor's terminal row; 0 without a console.
  int cursorRow();
  void print(const Text& text);
  /// As print, but every byte is written as a character cell: bytes 7, 8, 9, 10 and 13 show
  /// as their glyphs and never beep or move the cursor. Without a console the bytes go out
  /// unchanged, as with print.
  void printCells(const Text& text);
  /// As printCells, but where the console shows characters (printsCharacters) the text is
  /// UTF-8 and each character takes the cells the console gives it: characterCells of its
  /// width, a wide one in two (its halves), one placeholder a cell for a character beyond
  /// U+FFFF or bytes that are no character.
  void printText(const Text& text);
  /// True when printText lays out characters: the output is a console whose output code
  /// page is UTF-8 (65001) and that has wide output. False on a VT terminal, whose cells
  /// hold the bytes the terminal itself shows as characters.
  bool printsCharacters();
  /// The cells printText gives a character of width display cells (terminal_text::widthOf):
  /// two for a wide one, one for any other, a combining mark too.
  static constexpr int characterCells(int width) { return width == 2 ? 2 : 1; }
  void newline();

  /// The print area: its width W and its number of rows H (80 and 25 without a console).
  int columns();
  int rows();
  /// False when the output is no console (print then writes plain bytes).
  bool outputIsConsole();

  /// The next waiting key text, "" when none; never waits.
  Text pollKey();
  /// The next waiting key as a typed key, with the code point of a character beyond ASCII
  /// (Keyboard::pollTypedKey); KeyName::none when none waits; never waits.
  keys::TypedKey pollTypedKey();
  /// Sleeps until input is pending or timeoutMs have passed (output reaches the screen first).
  void waitForInput(int timeoutMs);
  /// False when the standard input is no console, so that no key can ever come.
  bool inputIsConsole();
  /// On: the console reports changes of its buffer size as input events (window input is
  /// added to the input mode). Off: the input mode as it was before.
  void reportResizes(bool on);
  /// On: Ctrl+C is read as a key (processed input taken off the input mode), so it reaches
  /// the caller as the key text "\x03" instead of ending the process; a Ctrl+C event that a
  /// console raises all the same is that key too. Off: processed input on, and the event left
  /// to the default handling again.
  void readInterruptAsKey(bool on);
  /// True once after pollKey has drained a buffer-size event. By then the window cache and
  /// the print area already follow the new size.
  bool takeResize();

 private:
  /// The print of one text on a console: what it needs while it walks the text.
  struct PrintState;

  /// Fetches both handles and adds processed input to the input mode, once.
  void setUp();
  /// setUp, and the window cache filled at the first operation that needs it.
  void setUpOutput();
  /// setUpOutput, and H fixed at the first locate or print.
  void fixRows();
  void refreshWindowCache();
  /// After a poll: a buffer-size event it drained makes the print area the new window.
  void followResize();
  bool noConsole() const;
  /// How a print puts the text into cells: controls acting (print), every byte a cell
  /// (printCells), every UTF-8 character in its cells through the wide output (printText).
  enum class Layout { controls, bytes, characters };
  void printWith(const Text& text, Layout layout);
  void printToFile(const Text& text);
  void printToConsole(const Text& text, Layout layout);
  /// Writes count cells (wide: through writeConsoleOutputW) from the cursor on, continuing
  /// on the next rows.
  void writeRun(PrintState& p, Cell* cells, int count, bool wide);
  void scroll(PrintState& p, int n);

  ConsoleApi& console_;
  SystemServices& services_;
  Keyboard keyboard_;
  bool setUp_ = false;
  bool cacheFilled_ = false;
  Handle input_ = kNoHandle;
  Handle output_ = kNoHandle;
  int windowTop_ = 0;     // T: the buffer row shown at the top of the window
  int windowBottom_ = 0;  // B: the buffer row shown at the bottom of the window
  int width_ = 0;         // W: the screen buffer's width in columns
  int rows_ = 0;          // H: rows of the print area, fixed at the first locate or print
                          // and again when pollKey meets a resize
  bool rowsFixed_ = false;
  int foreground_ = 7;
  int background_ = 0;
  bool pendingLineFeed_ = false;
  bool resized_ = false;
  bool reportingResizes_ = false;
  uint32_t modeBeforeResizes_ = 0;
};

}  // namespace console
