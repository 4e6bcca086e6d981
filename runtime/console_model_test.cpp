/*
 * Checks ConsoleModel by calling its console functions and then reading back the cells, cursor,
 * window, queue and file bytes it holds. Tests with many similar inputs walk a table and build a
 * new model for each case, so a failing case cannot spoil the next one. TestConsoleModel supplies
 * short and failing calls, and RecordingModel captures the change reports a subclass receives.
 * Rectangles count from zero and include their right and bottom edges, so a window of 80 by 25 is
 * (0,0)-(79,24). The one state shared outside the models is the calls list, which must be cleared
 * before handlers run.
 */
#include "console_model.h"
#include "console_model_testing.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {

// Stays in namespace console, outside the unnamed namespace below: googletest's templates find it
// by argument-dependent lookup, which does not look inside a nested unnamed namespace.
static bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets a failed EXPECT_EQ on rectangles show their corners instead of raw bytes. It has to stay
// beside operator== for the same lookup reason.
static std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

constexpr Handle kOut = ConsoleModel::kOutputHandle;
constexpr Handle kIn = ConsoleModel::kInputHandle;

// Turns each byte of s into one cell, embedded zero bytes included, because the loop follows the
// string's length and not a terminator. The default attribute is the one a fresh model starts
// with.
std::vector<Cell> cellsOf(const std::string& s, uint16_t attributes = 7) {
  std::vector<Cell> cells;
  for (char c : s) cells.push_back(Cell{static_cast<uint8_t>(c), attributes});
  return cells;
}

// Fills row y with a digit per column ("0123456789012...") so that moves can be seen.
void numberRow(ConsoleModel& m, int y, char base = '0') {
  // The string is exactly as long as the row is wide, so no old cell survives. Column 12 gets base
  // + 2.
  std::string s;
  for (int x = 0; x < m.width(); ++x) s.push_back(static_cast<char>(base + x % 10));
  m.putText(0, y, s);
}

TEST(ConsoleModelTest, StartsAsAFreshConsole) {
  ConsoleModel m(80, 300, 25);
  ScreenBufferInfo info;
  ASSERT_TRUE(m.getConsoleScreenBufferInfo(kOut, info));
  EXPECT_EQ(info.size.x, 80);
  EXPECT_EQ(info.size.y, 300);
  // The third constructor argument is the window's height: 25 rows starting at row 0 end at row
  // 24, although the buffer goes on to row 299.
  EXPECT_EQ((Rect{0, 0, 79, 24}), info.window);
  EXPECT_EQ(info.maximumWindowSize.x, 80);
  EXPECT_EQ(info.maximumWindowSize.y, 25);
  EXPECT_EQ(info.attributes, 7);
  EXPECT_EQ(info.cursorPosition.x, 0);
  EXPECT_EQ(info.cursorPosition.y, 0);
  EXPECT_EQ(m.rowText(299), std::string(80, ' '));
  CursorInfo cursor;
  ASSERT_TRUE(m.getConsoleCursorInfo(kOut, cursor));
  EXPECT_EQ(cursor.size, 25u);
  EXPECT_TRUE(cursor.visible);
  uint32_t mode = 0;
  ASSERT_TRUE(m.getConsoleMode(kIn, mode));
  EXPECT_EQ(mode, 0x1F7u);
  ASSERT_TRUE(m.getConsoleMode(kOut, mode));
  EXPECT_EQ(mode, 0x3u);
}

// The region is both input and output: it goes in as the wanted destination and comes back as the
// part that was written. The call succeeds even when clipping leaves nothing to write.
TEST(ConsoleModelTest, WriteConsoleOutputClipsAndReportsTheWrittenRegion) {
  struct Case {
    const char* name;
    int sourceWidth;
    Coord sourceCoord;
    Rect destination;
    Rect expectedRegion;
    int row;
    std::string expectedStart;  // the first columns of that row afterwards
  };
  // The returned right edge is left + remaining source cells - 1, cut at the buffer. With 5
  // letters and origin 3, two remain, so right is 1; with origin 6 it is 0 + (5 - 6) - 1 = -2, an
  // empty region. A destination on row 30 keeps its top but has its bottom cut to 24, which is
  // empty too. A left edge of -5 skips five letters, so column 0 receives F.
  const std::vector<Case> cases = {
      {"source narrower than destination", 5, {0, 0}, {0, 10, 9, 10}, {0, 10, 4, 10}, 10, "ABCDE     "},
      {"source origin inside the array", 5, {3, 0}, {0, 10, 9, 10}, {0, 10, 1, 10}, 10, "DE        "},
      {"source origin past the array", 5, {6, 0}, {0, 10, 9, 10}, {0, 10, -2, 10}, 10, "          "},
      {"destination below the buffer", 11, {0, 0}, {0, 30, 10, 30}, {0, 30, 10, 24}, 24, "          "},
      {"destination past the right edge", 200, {0, 0}, {70, 24, 199, 26}, {70, 24, 79, 24}, 24, "          "},
      {"negative left is clipped", 10, {0, 0}, {-5, 3, 4, 3}, {0, 3, 4, 3}, 3, "FGHIJ     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleModel m;
    std::string letters;
    for (int i = 0; i < c.sourceWidth; ++i) letters.push_back(static_cast<char>('A' + i % 26));
    const std::vector<Cell> source = cellsOf(letters, 0x1E);
    // A copy, because the call overwrites the region while the table entry must keep the requested
    // one.
    Rect region = c.destination;
    ASSERT_TRUE(m.writeConsoleOutputA(kOut, source.data(), {static_cast<int16_t>(c.sourceWidth), 1}, c.sourceCoord,
                                      region));
    EXPECT_EQ(c.expectedRegion, region);
    EXPECT_EQ(m.rowText(c.row).substr(0, c.expectedStart.size()), c.expectedStart);
  }
}

TEST(ConsoleModelTest, WriteConsoleOutputOnTheLastCellMovesNothing) {
  ConsoleModel m;
  // The cursor is parked away from the origin, so that both a moved and a reset cursor would show
  // in the checks below.
  m.setConsoleCursorPosition(kOut, {5, 3});
  const std::vector<Cell> row = cellsOf(std::string(80, 'x'), 0x1E);
  Rect region{0, 24, 79, 24};
  ASSERT_TRUE(m.writeConsoleOutputA(kOut, row.data(), {80, 1}, {0, 0}, region));
  EXPECT_EQ(m.rowText(24), std::string(80, 'x'));
  EXPECT_EQ(m.cell(79, 24).attributes, 0x1E);
  EXPECT_EQ(m.cursor().x, 5);
  EXPECT_EQ(m.cursor().y, 3);
  EXPECT_EQ((Rect{0, 0, 79, 24}), m.window());
  // Bytes are stored as they are, control bytes included.
  const std::vector<Cell> controls = cellsOf(std::string("\a\b\t\n\r\0\x1e\x1f", 8));
  region = {0, 0, 7, 0};
  ASSERT_TRUE(m.writeConsoleOutputA(kOut, controls.data(), {8, 1}, {0, 0}, region));
  // The length of 8 has to be given, since the zero byte in the literal would otherwise end the
  // expected string after five characters.
  EXPECT_EQ(m.rowText(0).substr(0, 8), std::string("\a\b\t\n\r\0\x1e\x1f", 8));
}

TEST(ConsoleModelTest, ScrollMovesTheSourceAndFillsWhatItLeaves) {
  // The fill is not a digit, so a filled row cannot be mistaken for a moved or untouched one.
  const Cell fill{'#', 0x4F};
  struct Case {
    const char* name;
    Rect source;
    bool withClip;
    Rect clip;
    Coord destination;
    // Expected first character of rows 0..9 afterwards ('#' fill, digits the old row number).
    std::string rowStarts;
  };
  // Rows shift by destination.y - source.top. In the clip case rows 5..9 shift by -2: old rows 5
  // and 6 would land on 3 and 4, outside the clip, and are dropped; 7, 8 and 9 land on 5, 6 and 7,
  // and the uncovered rows 8 and 9 are filled. In the last case the source is first cut to rows
  // 8..9, so only row 9 is left to fill.
  const std::vector<Case> cases = {
      {"up by one", {0, 1, 79, 9}, false, {}, {0, 0}, "123456789#"},
      {"up by two", {0, 2, 79, 9}, false, {}, {0, 0}, "23456789##"},
      {"down by one", {0, 0, 79, 8}, false, {}, {0, 1}, "#012345678"},
      {"clip keeps the row above", {0, 5, 79, 9}, true, {0, 5, 79, 9}, {0, 3}, "01234789##"},
      {"source clipped to the buffer", {0, 8, 79, 40}, false, {}, {0, 7}, "012345689#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleModel m(80, 10);
    for (int y = 0; y < 10; ++y) m.putText(0, y, std::string(80, static_cast<char>('0' + y)));
    // A null clip means no clipping. The withClip flag is needed because the empty braces in the
    // table make a real rectangle holding just cell (0,0).
    ASSERT_TRUE(m.scrollConsoleScreenBufferA(kOut, c.source, c.withClip ? &c.clip : nullptr, c.destination, fill));
    std::string starts;
    for (int y = 0; y < 10; ++y) starts.push_back(static_cast<char>(m.cell(0, y).ch));
    EXPECT_EQ(starts, c.rowStarts);
  }
}

TEST(ConsoleModelTest, ScrollFillCarriesItsAttributeAndRespectsAColumnClip) {
  ConsoleModel m(80, 10);
  for (int y = 0; y < 10; ++y) m.putText(0, y, std::string(80, static_cast<char>('0' + y)));
  // The clip covers columns 0..39 only, and it limits the fill as well as the move. Row 5 takes
  // old row 7 in its left half and keeps its own right half; row 9 is blanked on the left and
  // keeps text and attribute from column 40 on.
  const Rect clip{0, 5, 39, 9};
  ASSERT_TRUE(m.scrollConsoleScreenBufferA(kOut, {0, 5, 79, 9}, &clip, {0, 3}, Cell{' ', 0x1E}));
  EXPECT_EQ(m.rowText(3), std::string(80, '3'));
  EXPECT_EQ(m.rowText(5), std::string(40, '7') + std::string(40, '5'));
  EXPECT_EQ(m.rowText(9), std::string(40, ' ') + std::string(40, '9'));
  EXPECT_EQ(m.cell(0, 9).attributes, 0x1E);
  EXPECT_EQ(m.cell(40, 9).attributes, 7);

  // Overlapping source and destination: as if copied through a temporary buffer.
  ConsoleModel shifted(20, 2);
  shifted.putText(0, 0, "0123456789");
  // Columns 0..9 move to 1..10. Copying from left to right in place would spread the first 0 over
  // the whole run.
  ASSERT_TRUE(shifted.scrollConsoleScreenBufferA(kOut, {0, 0, 9, 0}, nullptr, {1, 0}, Cell{'.', 7}));
  EXPECT_EQ(shifted.rowText(0).substr(0, 11), ".0123456789");

  // A source partly outside the buffer is clipped, but one that lies wholly below its ten rows
  // makes the call fail.
  EXPECT_FALSE(m.scrollConsoleScreenBufferA(kOut, {0, 20, 79, 30}, nullptr, {0, 0}, Cell{}));
}

TEST(ConsoleModelTest, FillsWrapToTheNextRowAndStopAtTheBufferEnd) {
  struct Case {
    Coord start;
    uint32_t length;
    uint32_t expectedWritten;
  };
  // From (70,22), 20 cells take ten on row 22 and ten on row 23. From the start of the last row
  // only 80 of the 1000 fit, and the call still succeeds. A length of 0 succeeds with 0 written.
  const std::vector<Case> cases = {
      {{70, 22}, 20, 20},
      {{0, 24}, 1000, 80},
      {{5, 5}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.x << "," << c.start.y << " x" << c.length);
    ConsoleModel m;
    // Starts at a value no case expects, so the character fill must set it even when it writes
    // nothing.
    uint32_t written = 99;
    ASSERT_TRUE(m.fillConsoleOutputCharacterA(kOut, 'X', c.length, c.start, written));
    EXPECT_EQ(written, c.expectedWritten);
    ASSERT_TRUE(m.fillConsoleOutputAttribute(kOut, 0x2A, c.length, c.start, written));
    EXPECT_EQ(written, c.expectedWritten);
    int count = 0;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) {
        const Cell& cell = m.cell(x, y);
        const bool inRun = cell.ch == 'X';
        // Both fills must cover exactly the same cells, which ties the attribute run to the
        // character run. The count afterwards rules out both being equally wrong in length.
        EXPECT_EQ(inRun, cell.attributes == 0x2A) << x << "," << y;
        count += inRun;
      }
    EXPECT_EQ(count, static_cast<int>(c.expectedWritten));
  }
  ConsoleModel m;
  uint32_t written = 0;
  ASSERT_TRUE(m.fillConsoleOutputCharacterA(kOut, 'X', 20, {70, 22}, written));
  EXPECT_EQ(m.rowText(22).substr(70), std::string(10, 'X'));
  EXPECT_EQ(m.rowText(23).substr(0, 11), std::string(10, 'X') + " ");
  // Unlike an overlong length, a start outside the buffer is refused: row 25 is the first one past
  // the end.
  EXPECT_FALSE(m.fillConsoleOutputCharacterA(kOut, 'X', 5, {0, 25}, written));
  EXPECT_FALSE(m.fillConsoleOutputAttribute(kOut, 1, 5, {-1, 0}, written));
}

TEST(ConsoleModelTest, SetConsoleWindowInfoAcceptsOnlyWindowsInsideTheLimits) {
  struct Case {
    const char* name;
    bool absolute;
    Rect rect;
    bool accepted;
    Rect expected;
  };
  const Rect start{0, 0, 79, 24};
  // A relative rectangle holds amounts added to the present edges: {0, 1, 0, 1} turns
  // (0,0)-(79,24) into (0,1)-(79,25). The refused cases each break one limit, for example 0..30 is
  // 31 rows against a maximum of 25, and 1..80 is no wider than the buffer but ends past column
  // 79. A refusal leaves the window as it was.
  const std::vector<Case> cases = {
      {"absolute move down", true, {0, 10, 79, 34}, true, {0, 10, 79, 34}},
      {"relative one row down", false, {0, 1, 0, 1}, true, {0, 1, 79, 25}},
      {"relative one row shorter", false, {0, 0, 0, -1}, true, {0, 0, 79, 23}},
      {"bottom past the buffer", true, {0, 80, 79, 104}, false, start},
      {"negative top", false, {0, -1, 0, -1}, false, start},
      {"right past the buffer", true, {1, 0, 80, 24}, false, start},
      {"taller than the maximum window", true, {0, 0, 79, 30}, false, start},
      {"inverted", true, {0, 10, 79, 5}, false, start},
      {"one row", true, {0, 3, 79, 3}, false, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleModel m(80, 100, 25);
    EXPECT_EQ(m.setConsoleWindowInfo(kOut, c.absolute, c.rect), c.accepted);
    EXPECT_EQ(c.expected, m.window());
  }
}

TEST(ConsoleModelTest, CursorPositionIsRefusedOutsideTheBuffer) {
  // Each entry is one step past a different edge of the default 80 by 25 buffer.
  const std::vector<Coord> outside = {{80, 0}, {0, 25}, {-1, 0}, {0, -1}};
  for (const Coord& c : outside) {
    ConsoleModel m;
    m.setConsoleCursorPosition(kOut, {3, 4});
    EXPECT_FALSE(m.setConsoleCursorPosition(kOut, c)) << c.x << "," << c.y;
    EXPECT_EQ(m.cursor().x, 3);
    EXPECT_EQ(m.cursor().y, 4);
  }
  ConsoleModel m;
  EXPECT_TRUE(m.setConsoleCursorPosition(kOut, {79, 24}));
}

TEST(ConsoleModelTest, CursorPositionMovesTheWindowByTheLeastAmount) {
  ConsoleModel m(80, 100, 25);
  // The steps share one model, so their order matters. Row 50 pulls the bottom edge down to 50,
  // giving top 50 - 24 = 26, and row 99 gives 75. Row 3 then lies above the window and becomes its
  // top. Row 20 is already visible from top 0, so nothing moves.
  const std::vector<std::pair<int, int>> rowAndTop = {{50, 26}, {99, 75}, {3, 3}, {0, 0}, {20, 0}};
  for (const auto& [row, top] : rowAndTop) {
    ASSERT_TRUE(m.setConsoleCursorPosition(kOut, {0, static_cast<int16_t>(row)}));
    EXPECT_EQ((Rect{0, static_cast<int16_t>(top), 79, static_cast<int16_t>(top + 24)}), m.window()) << row;
  }
}

TEST(ConsoleModelTest, CursorInfoRefusesSizesOutsideOneToHundred) {
  ConsoleModel m;
  EXPECT_FALSE(m.setConsoleCursorInfo(kOut, {0, false}));
  EXPECT_FALSE(m.setConsoleCursorInfo(kOut, {101, false}));
  // The refused calls also asked for a hidden cursor; it is still visible, so a bad size rejects
  // the whole request and not just the size.
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.cursorInfo().size, 25u);
  EXPECT_TRUE(m.setConsoleCursorInfo(kOut, {100, false}));
  EXPECT_FALSE(m.cursorVisible());
  EXPECT_TRUE(m.setConsoleCursorInfo(kOut, {1, true}));
  CursorInfo info;
  ASSERT_TRUE(m.getConsoleCursorInfo(kOut, info));
  EXPECT_EQ(info.size, 1u);
  EXPECT_TRUE(info.visible);
}

TEST(ConsoleModelTest, WriteFileToTheConsoleFollowsTheProcessedOutputRules) {
  ConsoleModel m;
  m.setConsoleTextAttribute(kOut, 0x1E);
  // The backspace steps back onto b without erasing it, and c overwrites it. The tab then runs
  // from column 2 to column 8, where d goes; the bell takes no cell, so the bar lands in column 9
  // and the cursor ends in column 10.
  const std::string text = "ab\bc\td\a|";
  uint32_t written = 0;
  ASSERT_TRUE(m.writeFile(kOut, text.data(), static_cast<uint32_t>(text.size()), written));
  EXPECT_EQ(written, text.size());
  EXPECT_EQ(m.rowText(0).substr(0, 11), "ac      d| ");
  EXPECT_EQ(m.cursor().x, 10);
  EXPECT_EQ(m.cell(0, 0).attributes, 0x1E);
  EXPECT_TRUE(m.fileOutput().empty());

  // The line feed alone also returns to column 0: x goes to column 10 of row 0, and cd starts row
  // 1 at its left edge.
  const std::string lines = "x\ncd";
  ASSERT_TRUE(m.writeFile(kOut, lines.data(), 4, written));
  EXPECT_EQ(m.rowText(1).substr(0, 3), "cd ");

  // 80 characters from the last row: wrapped, so the buffer moved up one row.
  m.setConsoleCursorPosition(kOut, {0, 24});
  const std::string full(80, 'z');
  ASSERT_TRUE(m.writeFile(kOut, full.data(), 80, written));
  EXPECT_EQ(m.rowText(23), full);
  EXPECT_EQ(m.rowText(24), std::string(80, ' '));
  // The text from row 1 is now on row 0, which shows that the whole buffer moved and not just the
  // last rows.
  EXPECT_EQ(m.rowText(0).substr(0, 3), "cd ");
  EXPECT_EQ(m.cursor().x, 0);
  EXPECT_EQ(m.cursor().y, 24);
}

TEST(ConsoleModelTest, OutputWithoutConsoleFailsAndWriteFileAppends) {
  ConsoleModel m;
  m.setOutputIsConsole(false);
  ScreenBufferInfo info;
  CursorInfo cursor;
  uint32_t mode = 0, n = 0;
  // The arguments below would be acceptable on a console, so the failures come from the output not
  // being one.
  Rect region{0, 0, 0, 0};
  const Cell cell;
  EXPECT_FALSE(m.getConsoleScreenBufferInfo(kOut, info));
  EXPECT_FALSE(m.getConsoleMode(kOut, mode));
  EXPECT_FALSE(m.setConsoleCursorPosition(kOut, {1, 1}));
  EXPECT_FALSE(m.getConsoleCursorInfo(kOut, cursor));
  EXPECT_FALSE(m.setConsoleTextAttribute(kOut, 10));
  EXPECT_FALSE(m.writeConsoleOutputA(kOut, &cell, {1, 1}, {0, 0}, region));
  EXPECT_FALSE(m.fillConsoleOutputCharacterA(kOut, 'x', 1, {0, 0}, n));
  EXPECT_FALSE(m.setConsoleWindowInfo(kOut, false, {0, 0, 0, 0}));
  // Only the output was redirected; the input handle still answers as a console.
  EXPECT_TRUE(m.getConsoleMode(kIn, mode));
  // With no console the bytes go to the file unchanged: the control bytes and the zero are kept,
  // and the screen cells stay blank.
  const std::string bytes("a\r\n\a\0z", 6);
  ASSERT_TRUE(m.writeFile(kOut, bytes.data(), 6, n));
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(m.fileOutput(), bytes);
  EXPECT_EQ(m.rowText(0), std::string(80, ' '));

  // Short writes and a full file.
  TestConsoleModel limited;
  limited.setOutputIsConsole(false);
  // At most 2 bytes a call and 3 in all. Writing abcd takes 2, the retry with cd takes the 1 that
  // still fits, and both succeed as short writes; only a write to the full file fails.
  limited.setFileLimits(2, 3);
  ASSERT_TRUE(limited.writeFile(kOut, "abcd", 4, n));
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(limited.writeFile(kOut, "cd", 2, n));
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(limited.writeFile(kOut, "d", 1, n));
  EXPECT_EQ(limited.fileOutput(), "abc");

  TestConsoleModel failing;
  failing.setBufferInfoFails(true);
  EXPECT_FALSE(failing.getConsoleScreenBufferInfo(kOut, info));
  EXPECT_TRUE(failing.setConsoleCursorPosition(kOut, {1, 1}));
}

TEST(ConsoleModelTest, InputQueuePeekKeepsReadRemoves) {
  ConsoleModel m;
  InputRecord record;
  // Starts nonzero so that peeking at an empty queue has to set it to 0; the peek itself still
  // succeeds.
  uint32_t count = 7;
  ASSERT_TRUE(m.peekConsoleInputA(kIn, record, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(m.waitForInput(kIn, 1000));

  m.pushKey(keys::kA.virtualKey, keys::kA.scanCode, 'a');
  // The last argument leaves out the key's release. The first push queued a press and a release,
  // which makes three records in all.
  m.pushKey(keys::kEnter.virtualKey, keys::kEnter.scanCode, keys::kEnter.ch, 0, false);
  EXPECT_TRUE(m.waitForInput(kIn, 0));
  ASSERT_TRUE(m.peekConsoleInputA(kIn, record, count));
  // The second peek would leave fewer than three records pending if peeking removed anything.
  ASSERT_TRUE(m.peekConsoleInputA(kIn, record, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m.pendingInput(), 3u);
  std::vector<std::pair<bool, uint8_t>> seen;
  while (m.readConsoleInputA(kIn, record, count) && count == 1) {
    seen.emplace_back(record.keyEvent.keyDown, record.keyEvent.asciiChar);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<bool, uint8_t>>{{true, 'a'}, {false, 'a'}, {true, 13}}));

  ConsoleModel none;
  none.setInputIsConsole(false);
  // A key is pushed first, so that the false result of waitForInput cannot be explained by a lack
  // of typing.
  none.pushKey(keys::kA.virtualKey, keys::kA.scanCode, 'a');
  uint32_t mode = 0;
  EXPECT_FALSE(none.peekConsoleInputA(kIn, record, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(none.readConsoleInputA(kIn, record, count));
  EXPECT_FALSE(none.getConsoleMode(kIn, mode));
  EXPECT_FALSE(none.waitForInput(kIn, 0));
  // This model's input is a console, so the failure is due to passing the output handle.
  EXPECT_FALSE(m.peekConsoleInputA(kOut, record, count));
}

// Handlers are plain functions with no object to report to, so they log here: 1 for refuses, 2 for
// handles.
std::vector<int> calls;
// Returning false passes the event on to the next handler.
bool refuses(uint32_t) {
  calls.push_back(1);
  return false;
}
// Returning true ends the event here, and raiseCtrlEvent reports it as handled.
bool handles(uint32_t) {
  calls.push_back(2);
  return true;
}

TEST(ConsoleModelTest, ControlHandlersRunLastRegisteredFirst) {
  ConsoleModel m;
  calls.clear();
  ASSERT_TRUE(m.setConsoleCtrlHandler(handles, true));
  ASSERT_TRUE(m.setConsoleCtrlHandler(refuses, true));
  // Registered second, refuses is asked first and declines, then handles accepts: 1, 2.
  EXPECT_TRUE(m.raiseCtrlEvent(kCtrlCloseEvent));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  ASSERT_TRUE(m.setConsoleCtrlHandler(handles, false));
  // Removing a handler that is no longer registered fails.
  EXPECT_FALSE(m.setConsoleCtrlHandler(handles, false));
  calls.clear();
  // With refuses alone left, nobody accepts the event, so the result is false.
  EXPECT_FALSE(m.raiseCtrlEvent(kCtrlCEvent));
  EXPECT_EQ(calls, (std::vector<int>{1}));
  EXPECT_TRUE(m.beep(1000, 250));
  EXPECT_EQ(m.beeps(), (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 250}}));
}

// A mirror that records what a subclass is told.
class RecordingModel : public ConsoleModel {
 public:
  using ConsoleModel::ConsoleModel;
  std::vector<std::string> events;

 protected:
  // Runs the base version first and then logs the row with its inclusive column range.
  void cellsChanged(int y, int left, int right) override {
    ConsoleModel::cellsChanged(y, left, right);
    events.push_back("cells " + std::to_string(y) + " " + std::to_string(left) + ".." + std::to_string(right));
  }
};

TEST(ConsoleModelTest, ChangesAreReportedToTheMirror) {
  RecordingModel m(10, 4);
  numberRow(m, 0);
  // Drops the reports caused by filling row 0, so that the list below holds just the three calls
  // under test.
  m.events.clear();
  const std::vector<Cell> cells = cellsOf("ab");
  Rect region{3, 2, 4, 2};
  m.writeConsoleOutputA(kOut, cells.data(), {2, 1}, {0, 0}, region);
  uint32_t n = 0;
  // Twelve cells from column 8 of a ten-column row wrap: two on row 0 and ten on row 1, reported
  // as two ranges.
  m.fillConsoleOutputCharacterA(kOut, '-', 12, {8, 0}, n);
  m.scrollConsoleScreenBufferA(kOut, {0, 1, 9, 3}, nullptr, {0, 0}, Cell{});
  // The order is part of the check. The scroll reports all four rows from the top down, row 3
  // included, because it was filled although nothing moved into it.
  EXPECT_EQ(m.events, (std::vector<std::string>{"cells 2 3..4", "cells 0 8..9", "cells 1 0..9", "cells 0 0..9",
                                                "cells 1 0..9", "cells 2 0..9", "cells 3 0..9"}));
}

TEST(ConsoleModelTest, ResizeBufferKeepsTheCursorRowAndQueuesASizeEvent) {
  ConsoleModel model(10, 6);
  for (int y = 0; y < 6; ++y) model.putText(0, y, std::string(1, static_cast<char>('a' + y)));
  model.setCursorPosition(7, 5);

  model.resizeBuffer(4, 3);  // shorter than the cursor's row: the top three rows leave
  EXPECT_EQ(model.width(), 4);
  EXPECT_EQ(model.height(), 3);
  EXPECT_EQ(model.rowText(0), "d   ");
  EXPECT_EQ(model.rowText(2), "f   ");
  // Column 7 no longer exists in a width of 4, so the cursor is pulled back to the last column.
  // Its row goes from 5 to 2, and it stays on the row that holds f.
  EXPECT_EQ(model.cursor().x, 3);
  EXPECT_EQ(model.cursor().y, 2);
  EXPECT_EQ(model.window().right, 3);
  EXPECT_EQ(model.window().bottom, 2);

  model.resizeBuffer(6, 5);  // taller and wider: rows stay, new cells are blank
  EXPECT_EQ(model.rowText(0), "d     ");
  EXPECT_EQ(model.rowText(4), "      ");
  EXPECT_EQ(model.cursor().y, 2);

  // Each resize queued one event. They come out oldest first, so the record read below carries the
  // 4 by 3 size and not the current one.
  ASSERT_EQ(model.pendingInput(), 2u);
  InputRecord record;
  uint32_t count = 0;
  ASSERT_TRUE(model.readConsoleInputA(ConsoleModel::kInputHandle, record, count));
  EXPECT_EQ(record.eventType, kWindowBufferSizeEvent);
  EXPECT_EQ(record.windowBufferSize.x, 4);
  EXPECT_EQ(record.windowBufferSize.y, 3);
}

}  // namespace
}  // namespace console
