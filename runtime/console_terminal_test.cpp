/*
 * Drives a ConsoleTerminal against a console model and compares the cells, cursor, window,
 * colours, input mode and error number that remain. Most tests build a fresh Screen per case, put
 * the model into a starting state, call the terminal, and then read the model back directly rather
 * than through the terminal under test. State carried between calls is tested by the order of the
 * calls: the fixed row count, the owed line feed, the remembered colours and the one-time setup.
 * Model coordinates count from 0 and terminal positions from 1, so locate(5, 1) on an unscrolled
 * window is buffer cell (0, 4).
 */
#include "console_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_model_testing.h"
#include "keys.h"

namespace console {
namespace {

// The handles are for calls made straight to the model, past the terminal, to prepare or change
// console state behind its back.
constexpr Handle kOut = ConsoleModel::kOutputHandle;
constexpr Handle kIn = ConsoleModel::kInputHandle;

// A terminal on a console model of width x height cells whose window shows windowHeight
// rows (all of them when 0).
struct Screen {
  // The terminal keeps references to the model and the services, so both must be declared before
  // it: members are constructed in this order and destroyed in reverse.
  TestConsoleModel model;
  SystemServices services;
  ConsoleTerminal term;

  Screen(int width, int height, int windowHeight = 0) : model(width, height, windowHeight), term(model, services) {}

  /// Every row full of '.', so that written blanks show.
  void dots() {
    for (int y = 0; y < model.height(); ++y) model.putText(0, y, std::string(model.width(), '.'));
  }
  /// Row y full of the letter 'A' + y, so that moved rows show.
  void letters() {
    // The scroll tests use at most 10 rows, which gives the letters A to J; a row that moved up by
    // n then shows the letter of row y + n.
    for (int y = 0; y < model.height(); ++y) model.putText(0, y, std::string(model.width(), static_cast<char>('A' + y)));
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> all;
    for (int y = 0; y < model.height(); ++y) all.push_back(model.rowText(y));
    return all;
  }
  /// Sets the error number to something other than 0.
  void spoilError() {
    // Opening a file in a directory that does not exist fails and leaves an error number behind. A
    // later 0 therefore proves that the operation under test cleared it, and a later non-zero
    // value that it did not touch it.
    services.openInput("/nonexistent-dir-for-console-terminal-test/x", 1);
    ASSERT_NE(services.lastError(), 0);
  }
};

// s must not be longer than width: the subtraction is unsigned, so a longer string would ask for a
// huge fill instead of none.
std::string padded(const std::string& s, int width, char fill) {
  return s + std::string(static_cast<size_t>(width) - s.size(), fill);
}

TEST(ConsoleTerminalTest, LocateChecksTheRangeAndAppliesTheVisibility) {
  struct Case {
    int row, column, visibility;
    int expectedX, expectedY;  // buffer coordinates
    bool expectedVisible;
  };
  // The window shows buffer rows 10..34, so terminal row r is buffer row 9 + r; the cursor
  // starts at terminal row 3, column 5, hidden.
  const std::vector<Case> cases = {
      {0, 0, 0, 4, 12, false},  {0, 0, 1, 4, 12, true},   {5, 0, -1, 4, 14, false}, {0, 7, -1, 6, 12, false},
      {25, 80, -1, 79, 34, false}, {1, 1, 5, 0, 10, true}, {26, 1, -1, 4, 12, false}, {1, 81, -1, 4, 12, false},
      {-1, 1, -1, 4, 12, false}, {1, -1, 1, 4, 12, true},  {0, 81, 1, 4, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "locate(" << c.row << ", " << c.column << ", " << c.visibility << ")");
    Screen s(80, 50, 25);
    ASSERT_TRUE(s.model.setConsoleWindowInfo(kOut, true, {0, 10, 79, 34}));
    s.model.setCursorPosition(4, 12);
    // The size 50 is set together with the hidden state because the console takes both in one
    // structure; the check below shows that changing the visibility hands the size back unaltered.
    ASSERT_TRUE(s.model.setConsoleCursorInfo(kOut, {50, false}));
    s.spoilError();
    s.term.locate(c.row, c.column, c.visibility);
    EXPECT_EQ(s.model.cursor().x, c.expectedX);
    EXPECT_EQ(s.model.cursor().y, c.expectedY);
    EXPECT_EQ(s.model.cursorVisible(), c.expectedVisible);
    EXPECT_EQ(s.model.cursorInfo().size, 50u);
    EXPECT_EQ(s.services.lastError(), 0);
  }
}

// The first locate fixes H at 25. Shrinking the window to 20 rows without a poll does not change
// that, so row 25 is still accepted and row 26 still refused.
TEST(ConsoleTerminalTest, RowsAreFixedAtTheFirstLocate) {
  Screen s(80, 25);
  s.term.locate(1, 1, -1);
  s.model.resizeWindow(20);
  s.term.locate(25, 1, -1);
  EXPECT_EQ(s.model.cursor().y, 24);
  // Moving to row 1 first makes the refusal visible: if locate(26, 1) moved the cursor at all, y
  // would no longer be 0.
  s.term.locate(1, 1, -1);
  s.term.locate(26, 1, -1);
  EXPECT_EQ(s.model.cursor().y, 0);
}

// Some consoles report a cursor size of 0, which they would refuse on the way back.
class ZeroCursorSizeModel : public ConsoleModel {
 public:
  // A failed query is passed on as it is; only a successful one has its size replaced, so the
  // terminal sees a valid answer with an unusable size.
  bool getConsoleCursorInfo(Handle h, CursorInfo& info) override {
    if (!ConsoleModel::getConsoleCursorInfo(h, info)) return false;
    info.size = 0;
    return true;
  }
};

TEST(ConsoleTerminalTest, LocateHidesTheCursorWhenTheConsoleReportsSizeZero) {
  ZeroCursorSizeModel model;
  SystemServices services;
  ConsoleTerminal term(model, services);
  term.locate(0, 0, 0);
  EXPECT_FALSE(model.cursorVisible());
}

// Text is put down at a position chosen by locate, and the untouched dots show which cells were
// written, blanks included.
TEST(ConsoleTerminalTest, PrintWritesWrapsAndMovesTheCursor) {
  struct Case {
    const char* name;
    int row, column;  // where locate puts the cursor first
    std::string text;
    std::vector<std::string> expectedRows;  // rows 0..4, padded with '.'
    int expectedX, expectedY;
  };
  const std::string w(20, 'w');
  // Tabs are measured from the buffer column, not from the start of the text. From column 4, "ab"
  // takes x 3 and 4, the tab blanks x 5 to 7, and "x" lands at x 8, leaving the cursor at 9. A
  // full row above the last one wraps at once, so the cursor is already at (0, 2): a following
  // line feed then leaves row 2 empty, and a following backspace finds column 1 and does nothing.
  const std::vector<Case> cases = {
      {"plain text", 2, 3, "abc", {"", "..abc", "", "", ""}, 5, 1},
      {"W characters from column 1 of a row above the last", 2, 1, w, {"", w, "", "", ""}, 0, 2},
      {"a newline after a full row leaves an empty row", 2, 1, w + "\r\n", {"", w, "", "", ""}, 0, 3},
      {"a long text continues at column 1 of the next row", 1, 15, "abcdefghij", {"..............abcdef", "ghij", "", "", ""},
       4, 1},
      {"bytes 30 and 31 are characters", 1, 1, "\x1e\x1f", {"\x1e\x1f", "", "", "", ""}, 2, 0},
      {"other control bytes are characters", 1, 1, std::string("\0\x0b\x0c\x1b\xff", 5),
       {std::string("\0\x0b\x0c\x1b\xff", 5), "", "", "", ""}, 5, 0},
      {"byte 7 writes nothing", 1, 1, "a\ab", {"ab", "", "", "", ""}, 2, 0},
      {"byte 8 at column 1 does nothing", 1, 1, "\bx", {"x", "", "", "", ""}, 1, 0},
      {"byte 8 goes back without erasing", 1, 1, "abc\b\bX", {"aXc", "", "", "", ""}, 2, 0},
      {"byte 8 never leaves the row", 2, 1, w + "\b", {"", w, "", "", ""}, 0, 2},
      {"byte 9 at column 1 writes 8 blanks", 1, 1, "\tx", {"        x", "", "", "", ""}, 9, 0},
      {"byte 9 writes up to the next multiple of 8", 1, 4, "ab\tx", {"...ab   x", "", "", "", ""}, 9, 0},
      {"byte 9 in a gathered run counts its bytes", 1, 1, "abcdefghi\tx", {"abcdefghi       x", "", "", "", ""}, 17,
       0},
      {"byte 13 returns to column 1", 1, 1, "abc\rX", {"Xbc", "", "", "", ""}, 1, 0},
      {"byte 10 returns the carriage too", 1, 3, "ab\ncd", {"..ab", "cd", "", "", ""}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 5);
    s.dots();
    s.term.locate(c.row, c.column, -1);
    s.term.print(c.text);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(s.model.rowText(y), padded(c.expectedRows[y], 20, '.')) << "row " << y;
    EXPECT_EQ(s.model.cursor().x, c.expectedX);
    EXPECT_EQ(s.model.cursor().y, c.expectedY);
  }
}

TEST(ConsoleTerminalTest, PrintCellsWritesEveryByteAsACell) {
  struct Case {
    const char* name;
    int startX;  // buffer column, row 1
    std::string text;
    std::string row1;  // what row 1 shows afterwards (buffer row 1, 20 columns)
    int x, y;          // the cursor afterwards
  };
  // The zero byte is appended as a char because a literal converted to a string ends at its first
  // zero. The whole text is 11 + 1 + 2 = 14 bytes, so the cursor ends at x 14.
  const std::string controls = std::string("a\rb\tc\bd\ne\af") + '\0' + "\x1b\x7f";
  // In the wrapping case the five tabs fill x 15 to 19 of row 1, and the two backspaces become
  // cells 0 and 1 of row 2, which puts the cursor at (2, 2) instead of moving it back.
  const std::vector<Case> cases = {
      {"control bytes", 0, controls, padded(controls, 20, '.'), static_cast<int>(controls.size()), 1},
      {"a CR at the end stays in the row", 3, "xy\r", padded("...xy\r", 20, '.'), 6, 1},
      {"the row's end wraps as with print", 15, "\t\t\t\t\t\b\b", padded(std::string(15, '.') + "\t\t\t\t\t", 20, '.'), 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 5);
    s.dots();
    // The cursor is set through the model and not by locate, so printCells is the terminal's first
    // operation and has to take the starting position from the console.
    s.model.setCursorPosition(c.startX, 1);
    s.term.printCells(c.text);
    EXPECT_EQ(s.model.rowText(1), c.row1);
    EXPECT_EQ(s.model.cursor().x, c.x);
    EXPECT_EQ(s.model.cursor().y, c.y);
    EXPECT_TRUE(s.model.beeps().empty());
  }
  // Without a console there are no cells to fill, and the carriage return must reach the file as a
  // byte of its own.
  Screen none(20, 5);
  none.model.setOutputIsConsole(false);
  none.term.printCells("a\rb");
  EXPECT_EQ(none.model.fileOutput(), "a\rb") << "without a console the bytes go out as they are";
}

// printText under code page 65001: each UTF-8 character in the cells the console gives it
// (a wide one in its two halves, one that does not fit at the row's end on the next row, a
// blank left), the bytes of anything else one placeholder; under any other code page, and
// on a provider without one (a VT terminal), every byte a cell as with printCells.
TEST(ConsoleTerminalTest, PrintTextLaysOutCharactersUnderTheUtf8CodePage) {
  constexpr uint16_t kHalves = kLeadingByte | kTrailingByte;
  // For "wide in the last cell", "a" goes to x 8 and only x 9 is left for a character of two
  // cells, so x 9 becomes a blank without half flags and the character starts row 2. In "no
  // character" the bytes FF and 80 give one placeholder each, while the four-byte character beyond
  // U+FFFF gives two, one for each of its cells. The literal is split before "b" because b is a
  // hex digit and would be read as part of the escape.
  const struct Case {
    const char* name;
    int startX;
    std::string text;
    std::u16string row1, row2;  // rows 1 and 2 afterwards, 10 columns
    std::vector<uint16_t> halves1;  // the half flags of row 1
    int x, y;                       // the cursor afterwards
  } cases[] = {
      {"narrow", 0, "caf\xC3\xA9", u"café......", u"..........", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 1},
      {"wide", 1, "\xE6\x97\xA5\xE6\x9C\xAC", u".日日本本.....", u"..........",
       {0, kLeadingByte, kTrailingByte, kLeadingByte, kTrailingByte, 0, 0, 0, 0, 0}, 5, 1},
      {"wide at the row's end", 7, "a\xE6\x97\xA5" "b\xE6\x9C\xAC", u".......a日日", u"b本本.......",
       {0, 0, 0, 0, 0, 0, 0, 0, kLeadingByte, kTrailingByte}, 3, 2},
      {"wide in the last cell", 8, "a\xE6\x97\xA5", u"........a ", u"日日........",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2},
      {"no character", 0, "x\xFF\x80y\xF0\x9F\x98\x80", u"x??y??....", u"..........", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(10, 5);
    s.model.setOutputCodePage(kUtf8CodePage);
    s.dots();
    s.model.setCursorPosition(c.startX, 1);
    EXPECT_TRUE(s.term.printsCharacters());
    s.term.printText(c.text);
    EXPECT_EQ(s.model.rowUnicode(1), c.row1);
    EXPECT_EQ(s.model.rowUnicode(2), c.row2);
    std::vector<uint16_t> halves;
    // The attributes also hold the colours, so they are masked down to the two half flags before
    // the comparison.
    for (uint16_t a : s.model.rowAttributes(1)) halves.push_back(a & kHalves);
    EXPECT_EQ(halves, c.halves1);
    EXPECT_EQ(s.model.cursor().x, c.x);
    EXPECT_EQ(s.model.cursor().y, c.y);
  }
  // The same three bytes that would make one character of two cells under UTF-8 take three cells
  // here, one for each byte.
  for (const uint32_t codePage : {437u, 0u}) {
    Screen s(10, 5);
    s.model.setOutputCodePage(codePage);
    s.term.printText("\xE6\x97\xA5");
    EXPECT_FALSE(s.term.printsCharacters());
    EXPECT_EQ(s.model.rowText(0).substr(0, 3), "\xE6\x97\xA5") << codePage;
  }
}

TEST(ConsoleTerminalTest, AResizeSeenByPollKeyGivesThePrintAreaTheNewSize) {
  Screen s(80, 25);
  s.term.locate(25, 1, -1);
  ASSERT_EQ(s.term.rows(), 25);
  // The cursor stands on row 25 when the buffer shrinks to 10 rows, so its old position no longer
  // exists; further down it is expected on the new last row.
  s.model.resizeBuffer(60, 10);
  EXPECT_FALSE(s.term.takeResize()) << "only pollKey drains the event";
  // A buffer-size event is no key, so the poll returns an empty text although it did drain
  // something. The new size is in force from this call on.
  EXPECT_EQ(s.term.pollKey(), "");
  EXPECT_TRUE(s.term.takeResize());
  EXPECT_FALSE(s.term.takeResize());
  EXPECT_EQ(s.term.rows(), 10);
  EXPECT_EQ(s.term.columns(), 60);
  EXPECT_EQ(s.term.cursorRow(), 10);
  // The new last row is where printing scrolls, and locate checks against the new size.
  s.term.locate(10, 1, -1);
  // Printing on row 10 followed by a newline must scroll, which moves "last" from buffer row 9 to
  // row 8. With the old height of 25 the terminal would take row 10 for a middle row.
  s.term.print("last");
  s.term.newline();
  EXPECT_EQ(s.model.rowText(8).substr(0, 4), "last");
  EXPECT_EQ(s.term.cursorRow(), 10);
  s.term.locate(11, 1, -1);
  EXPECT_EQ(s.term.cursorRow(), 10);
}

TEST(ConsoleTerminalTest, AResizeDropsTheLineFeedOwedByAFullLastRow) {
  // The full last row of a 20x5 window owes its line feed; after the window grew to 8 rows
  // (the cursor stays on the old last cell) the next print writes at the cursor instead.
  const std::string b(20, 'b');
  Screen s(20, 5);
  s.letters();
  s.term.locate(5, 1, -1);
  s.term.print(b);
  ASSERT_EQ(s.model.cursor().x, 19);
  ASSERT_EQ(s.model.cursor().y, 4);
  s.model.resizeBuffer(20, 8);
  EXPECT_EQ(s.term.pollKey(), "");
  ASSERT_TRUE(s.term.takeResize());
  // With the owed line feed dropped, "c" replaces the last b at x 19. Row 4 is no longer the last
  // row, so filling its last cell wraps the cursor to (0, 5) at once instead of owing a line feed
  // again.
  s.term.print("c");
  EXPECT_EQ(s.rows(), (std::vector<std::string>{std::string(20, 'A'), std::string(20, 'B'), std::string(20, 'C'),
                                                std::string(20, 'D'), std::string(19, 'b') + "c", std::string(20, ' '),
                                                std::string(20, ' '), std::string(20, ' ')}));
  EXPECT_EQ(s.model.cursor().x, 0);
  EXPECT_EQ(s.model.cursor().y, 5);
}

TEST(ConsoleTerminalTest, ReportingResizesAddsWindowInputAndPutsTheModeBack) {
  Screen s(20, 5);
  s.term.locate(0, 0, -1);
  ASSERT_EQ(s.model.inputMode(), 0x1F7u);
  s.term.reportResizes(true);
  EXPECT_EQ(s.model.inputMode(), 0x1F7u | kEnableWindowInput);
  // Switching on twice must not save the mode a second time: the saved mode would then already
  // contain window input, and switching off would leave it on.
  s.term.reportResizes(true);
  s.term.reportResizes(false);
  EXPECT_EQ(s.model.inputMode(), 0x1F7u);
  // The mode is changed behind the terminal's back, so that a second off which restored the saved
  // 0x1F7 would show.
  ASSERT_TRUE(s.model.setConsoleMode(kIn, 0x1F6));
  s.term.reportResizes(false);
  EXPECT_EQ(s.model.inputMode(), 0x1F6u) << "off without on changes nothing";
}

// Two adjacent bytes 7 give two beeps, one for each byte, and take no cell: "a" and "b" end up
// side by side.
TEST(ConsoleTerminalTest, ByteSevenBeepsOnce) {
  Screen s(20, 5);
  s.term.print("a\a\ab");
  EXPECT_EQ(s.model.beeps(), (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 250}, {1000, 250}}));
  EXPECT_EQ(s.model.rowText(0).substr(0, 3), "ab ");
}

// Filling the last cell of the last row does not scroll; the line feed stays owed until more text
// arrives. Otherwise a text that exactly fills the screen would push its own first row away.
TEST(ConsoleTerminalTest, FullLastRowOwesItsLineFeed) {
  struct Case {
    const char* name;
    bool locateBetween;
    bool emptyPrintBetween;
    std::vector<std::string> expectedRows;
    int expectedX, expectedY;
  };
  const std::string b(20, 'b');
  auto full = [](char c) { return std::string(20, c); };
  // The locate case moves nothing, since both positions are 0, yet it cancels the debt: "c" then
  // overwrites the last b. That fills the row once more, so the cursor rests at x 19 again.
  const std::vector<Case> cases = {
      {"the next print scrolls first", false, false, {full('B'), full('C'), full('D'), b, padded("c", 20, ' ')}, 1, 4},
      {"an empty print keeps it owed", false, true, {full('B'), full('C'), full('D'), b, padded("c", 20, ' ')}, 1, 4},
      {"a locate cancels it", true, false, {full('A'), full('B'), full('C'), full('D'), std::string(19, 'b') + "c"}, 19,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 5);
    s.letters();
    s.term.locate(5, 1, -1);
    s.term.print(b);
    EXPECT_EQ(s.model.rowText(0), std::string(20, 'A')) << "nothing scrolled yet";
    EXPECT_EQ(s.model.cursor().x, 19);
    EXPECT_EQ(s.model.cursor().y, 4);
    EXPECT_EQ(s.term.cursorRow(), 5);
    if (c.locateBetween) s.term.locate(0, 0, -1);
    if (c.emptyPrintBetween) s.term.print("");
    s.term.print("c");
    EXPECT_EQ(s.rows(), c.expectedRows);
    EXPECT_EQ(s.model.cursor().x, c.expectedX);
    EXPECT_EQ(s.model.cursor().y, c.expectedY);
  }
}

// Unlike the line feed owed by a full row, an explicit newline acts immediately: the row with "xy"
// is at buffer row 3 and a blank row is below it before anything else is printed.
TEST(ConsoleTerminalTest, NewlineOnTheLastRowScrollsOneRowAtOnce) {
  Screen s(20, 5);
  s.letters();
  s.term.locate(5, 1, -1);
  s.term.print("xy");
  s.term.newline();
  EXPECT_EQ(s.rows(), (std::vector<std::string>{std::string(20, 'B'), std::string(20, 'C'), std::string(20, 'D'),
                                                "xy" + std::string(18, 'E'), std::string(20, ' ')}));
  EXPECT_EQ(s.model.cursor().x, 0);
  EXPECT_EQ(s.model.cursor().y, 4);
  EXPECT_EQ(s.term.cursorRow(), 5);
}

TEST(ConsoleTerminalTest, ColoursAndTheirKeepFlags) {
  struct Step {
    int foreground, background, keep;
    uint16_t expected;
  };
  // The steps share one terminal and build on each other, so their order matters. {3, 4, 1} keeps
  // foreground 10 and takes background 4, giving 10 + 4 * 16 = 74; {1, 2, 2} takes foreground 1
  // and keeps background 4, giving 65. The last step shows that only the low four bits count: 0x1F
  // becomes 15 and 0x12 becomes 2.
  const std::vector<Step> steps = {
      {7, 0, 0, 7}, {10, 0, 0, 10}, {3, 4, 1, 10 + 64}, {1, 2, 2, 1 + 64}, {3, 5, 3, 1 + 64}, {0x1F, 0x12, 0, 15 + 32},
  };
  Screen s(20, 5);
  for (const Step& step : steps) {
    s.spoilError();
    s.term.setColor(step.foreground, step.background, step.keep);
    EXPECT_EQ(s.model.textAttributes(), step.expected) << step.foreground << "," << step.background << "," << step.keep;
    EXPECT_NE(s.services.lastError(), 0);
  }
}

TEST(ConsoleTerminalTest, WrittenCellsAndScrolledBlankRowsCarryTheColour) {
  Screen s(20, 5);
  s.term.print("a");
  s.term.setColor(10, 0);
  s.term.print("b");
  EXPECT_EQ(s.model.cell(0, 0).attributes, 7);
  EXPECT_EQ(s.model.cell(1, 0).attributes, 10);
  s.term.locate(5, 1, -1);
  s.term.setColor(14, 1);
  // Colour 14 on 1 is 14 + 16 = 30. The "c" carries it up to row 3 while its neighbours keep 7,
  // and the new blank row 4 is filled with 30, the current colour, rather than with the default.
  s.term.print("c\n");
  EXPECT_EQ(s.model.rowAttributes(3), (std::vector<uint16_t>{30, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(s.model.rowAttributes(4), std::vector<uint16_t>(20, 30));
  EXPECT_EQ(s.model.cell(1, 0).ch, ' ') << "row 0 scrolled away";
}

TEST(ConsoleTerminalTest, ScrollingByMoreThanHalfTheRowsBlanksAllOfTheLastRows) {
  // With 3 line feeds rows 3 and 4 move to rows 0 and 1, and row 2 is neither source nor target,
  // so it keeps its old letter unless it is blanked on its own. From 5 on nothing survives and
  // there is nothing left to move.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(testing::Message() << n << " line feeds");
    Screen s(20, 5);
    s.letters();
    s.term.locate(5, 1, -1);
    s.term.print(std::string(static_cast<size_t>(n), '\n'));
    for (int y = 0; y < 5; ++y) {
      const char expected = y + n < 5 ? static_cast<char>('A' + y + n) : ' ';
      EXPECT_EQ(s.model.rowText(y), std::string(20, expected)) << "row " << y;
    }
  }
}

TEST(ConsoleTerminalTest, WindowMovesDownThroughTheBufferBeforeContentsMove) {
  struct Case {
    const char* name;
    std::vector<std::string> prints;
    int expectedWindowCalls;  // one per print that moved the window
  };
  // The window starts at the top of a 10-row buffer and can move down 5 rows. The sixth line feed
  // finds no room and moves the contents up by one. A single print makes the whole window move in
  // one call, while six prints need five calls, as the last one moves only contents.
  const std::vector<Case> cases = {
      {"one print", {"\n\n\n\n\n\n"}, 1},
      {"six prints", {"\n", "\n", "\n", "\n", "\n", "\n"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 10, 5);
    s.letters();
    s.term.locate(5, 1, -1);
    s.term.print(c.prints[0]);
    if (c.prints.size() > 1) {
      EXPECT_EQ(s.model.rowText(0), std::string(20, 'A')) << "nothing copied";
      EXPECT_EQ(s.model.rowText(5), std::string(20, 'F'));
      EXPECT_EQ(s.model.window().top, 1);
      EXPECT_EQ(s.model.window().bottom, 5);
      EXPECT_EQ(s.term.cursorRow(), 5);
    }
    for (size_t i = 1; i < c.prints.size(); ++i) s.term.print(c.prints[i]);
    EXPECT_EQ(s.model.rowText(0), std::string(20, 'B')) << "at the buffer's end the contents move up";
    EXPECT_EQ(s.model.rowText(8), std::string(20, 'J'));
    EXPECT_EQ(s.model.rowText(9), std::string(20, ' '));
    EXPECT_EQ(s.model.window().top, 5);
    EXPECT_EQ(s.model.window().bottom, 9);
    EXPECT_EQ(s.model.cursor().y, 9);
    EXPECT_EQ(s.model.windowInfoCalls(), c.expectedWindowCalls);
    EXPECT_EQ(s.term.cursorRow(), 5);
    s.term.locate(1, 1, -1);
    EXPECT_EQ(s.model.cursor().y, 5) << "terminal row 1 is the new window top";
  }
}

// Once the window's height differs from the fixed H of 5, a scroll moves the contents of buffer
// rows 0 to 4 and leaves the window where it is. Rows F to J lie below the print area and must
// stay untouched, even with 7 line feeds, which is more than the area holds.
TEST(ConsoleTerminalTest, AfterAWindowHeightChangeOnlyThePrintAreaScrolls) {
  struct Case {
    std::string text;
    std::vector<std::string> expectedRows;  // one letter per row; ' ' blank
  };
  const std::vector<Case> cases = {
      {"\n", {"B", "C", "D", "E", " ", "F", "G", "H", "I", "J"}},
      {"\n\n", {"C", "D", "E", " ", " ", "F", "G", "H", "I", "J"}},
      {"\n\n\n", {"D", "E", " ", " ", " ", "F", "G", "H", "I", "J"}},
      {"\n\n\n\n\n\n\n", {" ", " ", " ", " ", " ", "F", "G", "H", "I", "J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.size() << " line feeds");
    Screen s(20, 10, 5);
    s.letters();
    s.term.locate(5, 1, -1);  // H is 5
    s.model.resizeWindow(4);
    // The count is taken after the resize, so that the comparison covers just the calls made by
    // print.
    const int windowCalls = s.model.windowInfoCalls();
    s.term.print(c.text);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(s.model.rowText(y), std::string(20, c.expectedRows[y][0])) << "row " << y;
    EXPECT_EQ(s.model.windowInfoCalls(), windowCalls);
    EXPECT_EQ(s.model.cursor().y, 4);
  }
}

TEST(ConsoleTerminalTest, RunsAreWrittenOnePiecePerRow) {
  struct Case {
    int width;
    int column;
    int length;
    int expectedCalls;
  };
  // From column 71 of 80, 100 bytes split into 10 + 80 + 10, which makes three writes. Length
  // splits a run as well: within a single row of 2000 columns, 1500 bytes take two writes and 1024
  // take one.
  const std::vector<Case> cases = {
      {80, 1, 80, 1}, {80, 1, 100, 2}, {80, 71, 100, 3}, {2000, 1, 1500, 2}, {2000, 1, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes from column " << c.column << " of " << c.width);
    Screen s(c.width, 25);
    s.term.locate(1, c.column, -1);
    s.term.print(std::string(static_cast<size_t>(c.length), 'q'));
    EXPECT_EQ(s.model.writeOutputCalls(), c.expectedCalls);
    // No case reaches the last of the 25 rows, so nothing scrolls and the end position is plain
    // division: 70 + 100 = 170 gives x 10 on row 2.
    const int end = c.column - 1 + c.length;
    EXPECT_EQ(s.model.cursor().x, end % c.width);
    EXPECT_EQ(s.model.cursor().y, end / c.width);
  }
}

// A run that fails to be written does not advance the cursor, but the control bytes after it still
// act. The line break leads to (0, 2), and the failed "de" leaves the column at 0.
TEST(ConsoleTerminalTest, FailingWriteStillPlacesTheCursor) {
  Screen s(20, 5);
  s.term.locate(2, 3, -1);
  s.model.setWriteOutputFails(true);
  s.term.print("abc\r\nde");
  EXPECT_EQ(s.model.rowText(1), std::string(20, ' '));
  EXPECT_EQ(s.model.cursor().x, 0);
  EXPECT_EQ(s.model.cursor().y, 2);
}

TEST(ConsoleTerminalTest, FailingBufferQueryAtPrintStartUsesTheDefaults) {
  Screen s(80, 50, 25);
  ASSERT_TRUE(s.model.setConsoleWindowInfo(kOut, true, {0, 10, 79, 34}));
  s.term.setColor(10, 0);
  s.model.setCursorPosition(5, 17);
  // Buffer row 17 is terminal row 17 - 10 + 1 = 8, which confirms that the terminal knows the
  // window top 10 before the queries begin to fail.
  EXPECT_EQ(s.term.cursorRow(), 8);
  s.model.setBufferInfoFails(true);
  // With no cursor or colour to be had from the console, the print starts at column 1 of the known
  // window top and uses attribute 7, not the 10 set before.
  s.term.print("xy");
  EXPECT_EQ(s.model.rowText(10).substr(0, 3), "xy ");
  EXPECT_EQ(s.model.cell(0, 10).attributes, 7);
  EXPECT_EQ(s.model.cursor().x, 2);
  EXPECT_EQ(s.model.cursor().y, 10);
  EXPECT_EQ(s.term.cursorRow(), 0) << "the window cache is now empty";
}

// A window of one row or a buffer of one column is treated like a failed query: the cursor row is
// 0 and print writes no cells.
TEST(ConsoleTerminalTest, DegenerateConsolesCountAsNoConsole) {
  struct Case {
    const char* name;
    int width, height, windowHeight;
    bool queryFails;
  };
  const std::vector<Case> cases = {
      {"buffer query fails", 80, 25, 0, true},
      {"one-row window", 80, 25, 1, false},
      {"one-column buffer", 1, 25, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.width, c.height, c.windowHeight);
    s.model.setBufferInfoFails(c.queryFails);
    s.model.setCursorPosition(0, 3);
    EXPECT_EQ(s.term.cursorRow(), 0);
    s.term.print("ab");
    EXPECT_EQ(s.model.writeOutputCalls(), 0);
  }
}

TEST(ConsoleTerminalTest, WithoutConsoleBytesGoOutUnchanged) {
  struct Case {
    const char* name;
    uint32_t maxPerCall;
    size_t capacity;
    std::string expected;
  };
  // The length is given explicitly so that the final zero byte belongs to the text. In the failing
  // case the file takes 3 bytes and then 2 more; the rest of the text is dropped, and the newline
  // after it adds nothing either.
  const std::string text("a\tb\a\bc\x1e\0", 8);
  const std::vector<Case> cases = {
      {"one write", 0, SIZE_MAX, text + "\r\n"},
      {"short writes are repeated", 3, SIZE_MAX, text + "\r\n"},
      {"a failed write drops the rest", 3, 5, text.substr(0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(80, 25);
    s.model.setOutputIsConsole(false);
    s.model.setFileLimits(c.maxPerCall, c.capacity);
    // On a console this would hide the cursor; the last check of the loop shows that without one
    // it has no effect.
    s.term.locate(0, 0, 0);
    s.term.locate(25, 80, -1);
    s.term.print(text);
    s.term.newline();
    EXPECT_EQ(s.model.fileOutput(), c.expected);
    EXPECT_EQ(s.term.cursorRow(), 0);
    EXPECT_TRUE(s.model.beeps().empty());
    EXPECT_TRUE(s.model.cursorVisible());
  }
}

// A file that takes nothing twice before it takes bytes again.
class StallingFileModel : public ConsoleModel {
 public:
  // Each call that takes nothing uses up one stall. A print that tried again after a write of 0
  // bytes would use both at once and then write "abc", so the empty output after each of the first
  // two prints shows that each made a single attempt.
  int stalls = 2;
  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override {
    if (stalls > 0) {
      --stalls;
      written = 0;
      return true;
    }
    return ConsoleModel::writeFile(h, data, size, written);
  }
};

TEST(ConsoleTerminalTest, WithoutConsoleAWriteThatTakesNothingEndsThePrint) {
  StallingFileModel model;
  model.setOutputIsConsole(false);
  SystemServices services;
  ConsoleTerminal term(model, services);
  term.print("abc");
  EXPECT_EQ(model.fileOutput(), "");
  term.print("def");
  EXPECT_EQ(model.fileOutput(), "");
  term.print("ghi");
  EXPECT_EQ(model.fileOutput(), "ghi");
}

TEST(ConsoleTerminalTest, ErrorNumberIsClearedByLocateAndByPrintingSomething) {
  struct Case {
    const char* name;
    void (*operation)(ConsoleTerminal&);
    bool clears;
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointers in Case. A
  // refused locate and a print that only beeps clear the error number too, while an empty print
  // leaves it alone, with or without a console.
  const std::vector<Case> cases = {
      {"locate", [](ConsoleTerminal& t) { t.locate(0, 0, -1); }, true},
      {"locate out of range", [](ConsoleTerminal& t) { t.locate(99, 99, -1); }, true},
      {"print", [](ConsoleTerminal& t) { t.print("x"); }, true},
      {"print of a beep", [](ConsoleTerminal& t) { t.print("\a"); }, true},
      {"newline", [](ConsoleTerminal& t) { t.newline(); }, true},
      {"empty print", [](ConsoleTerminal& t) { t.print(""); }, false},
      {"setColor", [](ConsoleTerminal& t) { t.setColor(1, 2); }, false},
      {"cursorRow", [](ConsoleTerminal& t) { t.cursorRow(); }, false},
  };
  for (bool console : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (console ? " on a console" : " without console"));
      Screen s(20, 5);
      s.model.setOutputIsConsole(console);
      s.spoilError();
      c.operation(s.term);
      EXPECT_EQ(s.services.lastError() == 0, c.clears);
    }
  }
}

TEST(ConsoleTerminalTest, FirstUseAddsProcessedInputOnce) {
  struct Case {
    const char* name;
    void (*operation)(ConsoleTerminal&);
  };
  const std::vector<Case> cases = {
      {"locate", [](ConsoleTerminal& t) { t.locate(0, 0, -1); }},
      {"print", [](ConsoleTerminal& t) { t.print("x"); }},
      {"setColor", [](ConsoleTerminal& t) { t.setColor(7, 0); }},
      {"cursorRow", [](ConsoleTerminal& t) { t.cursorRow(); }},
      {"pollKey", [](ConsoleTerminal& t) { t.pollKey(); }},
      {"inputIsConsole", [](ConsoleTerminal& t) { t.inputIsConsole(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 5);
    // 0x1F6 is 0x1F7 without processed input, which is bit 0. The terminal already exists at this
    // point, so the bit seen afterwards comes from the first operation and not from the
    // constructor.
    ASSERT_TRUE(s.model.setConsoleMode(kIn, 0x1F6));
    c.operation(s.term);
    EXPECT_EQ(s.model.inputMode(), 0x1F7u);
    // Taking the bit away and repeating the same operation shows that a later mode change made by
    // others is respected.
    ASSERT_TRUE(s.model.setConsoleMode(kIn, 0x1F6));
    c.operation(s.term);
    EXPECT_EQ(s.model.inputMode(), 0x1F6u) << "only at first use";
  }
}

// While Ctrl+C is read as a key, a Ctrl+C event (which Wine's console raises even with
// processed input off) is that key and ends no process; Ctrl+Break is never a key. Before
// and after, both are left to the default handling, which ends the process.
TEST(ConsoleTerminalTest, CtrlCEventIsTheKeyOnlyWhileReadAsKey) {
  struct Case {
    const char* name;
    bool asKey;
    uint32_t event;
    bool handled;
    Text key;
  };
  const Case cases[] = {
      {"Ctrl+C read as a key", true, kCtrlCEvent, true, "\x03"},
      {"Ctrl+Break read as a key", true, kCtrlBreakEvent, false, ""},
      {"Ctrl+C after reading it as a key", false, kCtrlCEvent, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 5);
    s.term.readInterruptAsKey(true);
    EXPECT_EQ(s.model.inputMode() & kEnableProcessedInput, 0u);
    // The third case switches on and off again, so it tests the way back and not a terminal that
    // never read the key. The handler is still registered then, as the next check requires, but it
    // has to decline the event.
    if (!c.asKey) s.term.readInterruptAsKey(false);
    ASSERT_FALSE(s.model.ctrlHandlers().empty()) << "the handler is there before the first poll";
    EXPECT_EQ(s.model.raiseCtrlEvent(c.event), c.handled);
    EXPECT_EQ(s.term.pollKey(), c.key);
    // The event counts as one key press; a second poll must not deliver it again.
    EXPECT_EQ(s.term.pollKey(), "");
  }
}

TEST(ConsoleTerminalTest, InputSideForwardsToTheConsole) {
  Screen s(20, 5);
  EXPECT_TRUE(s.term.inputIsConsole());
  s.model.pushKey(keys::kEnter.virtualKey, keys::kEnter.scanCode, keys::kEnter.ch);
  s.term.waitForInput(10);
  EXPECT_EQ(s.term.pollKey(), "\r");
  EXPECT_EQ(s.term.pollKey(), "");

  Screen none(20, 5);
  // Input and output are judged separately: with the input redirected no key can come, but
  // printing still goes to the console's cells.
  none.model.setInputIsConsole(false);
  EXPECT_FALSE(none.term.inputIsConsole());
  EXPECT_EQ(none.term.pollKey(), "");
  none.term.print("still prints");
  EXPECT_EQ(none.model.rowText(0).substr(0, 12), "still prints");
}

}  // namespace
}  // namespace console
