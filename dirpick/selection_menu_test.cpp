#include "selection_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console_model.h"
#include "console_terminal.h"
#include "keys.h"
#include "system_services.h"

namespace {

using console::ConsoleModel;
using console::ConsoleTerminal;
using picker::MatchTable;
using picker::runSelectionMenu;

struct Key {
  uint16_t virtualKey;
  uint16_t scanCode;
  uint8_t ch;
  uint32_t state;
};

/// The event of key with character ch and control-key state.
constexpr Key key(const keys::Key& k, uint8_t ch, uint32_t state) { return {k.virtualKey, k.scanCode, ch, state}; }

constexpr uint32_t kEnhanced = console::kEnhancedKey;
constexpr uint32_t kShift = console::kShiftPressed;
constexpr uint32_t kCtrl = console::kLeftCtrlPressed;

constexpr Key kUp = key(keys::kUp, 0, kEnhanced);
constexpr Key kDown = key(keys::kDown, 0, kEnhanced);
constexpr Key kLeft = key(keys::kLeft, 0, kEnhanced);
constexpr Key kRight = key(keys::kRight, 0, kEnhanced);
constexpr Key kEnter = key(keys::kEnter, keys::kEnter.ch, 0);
constexpr Key kEscape = key(keys::kEscape, keys::kEscape.ch, 0);
constexpr Key kHome = key(keys::kHome, 0, kEnhanced);
constexpr Key kEnd = key(keys::kEnd, 0, kEnhanced);
constexpr Key kPageUp = key(keys::kPageUp, 0, kEnhanced);
constexpr Key kPageDown = key(keys::kPageDown, 0, kEnhanced);

// One step of what the user does while the menu waits.
struct Step {
  enum Kind { press, closeWindow, scribble, resize } kind = press;
  Key key{};
  int width = 0;  // resize: the console's new size
  int height = 0;
};

Step press(Key key) { return {Step::press, key}; }
const Step kCloseWindow{Step::closeWindow, {}};
// Covers every cell of the screen with '#' in attribute 0x4F, as output of another program
// would; what the menu repaints must not show it.
const Step kScribble{Step::scribble, {}};
// The user resizes the console window to width x height while the menu waits.
Step resize(int width, int height) { return {Step::resize, {}, width, height}; }

std::vector<Step> times(int n, Key key) { return std::vector<Step>(static_cast<size_t>(n), press(key)); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Screen {
  std::vector<std::string> text;                  // per buffer row
  std::vector<std::vector<uint16_t>> attributes;  // per buffer row
};

// A console that hands the menu one scripted step each time it sleeps waiting for input, and
// keeps a picture of the screen as it was at that moment (the menu's state after a pass).
class ScriptedConsole : public ConsoleModel {
 public:
  std::vector<Step> steps;
  size_t next = 0;
  std::vector<Screen> screens;      // screens[i]: while waiting for the key of step i
  std::vector<int> waitTimeouts;
  bool busyWaited = false;

  Screen capture() const {
    Screen s;
    for (int y = 0; y < height(); ++y) {
      s.text.push_back(rowText(y));
      s.attributes.push_back(rowAttributes(y));
    }
    return s;
  }

  void putText(int x, int y, const std::string& text, uint16_t attributes) {
    std::vector<console::Cell> cells;
    for (char c : text) cells.push_back({static_cast<uint8_t>(c), attributes});
    console::Rect region{static_cast<int16_t>(x), static_cast<int16_t>(y),
                         static_cast<int16_t>(x + static_cast<int>(text.size()) - 1), static_cast<int16_t>(y)};
    writeConsoleOutputA(getStdHandle(console::StdHandle::output), cells.data(),
                        {static_cast<int16_t>(text.size()), 1}, {0, 0}, region);
  }

  bool waitForInput(console::Handle, int timeoutMs) override {
    emptyPolls_ = 0;
    waitTimeouts.push_back(timeoutMs);
    screens.push_back(capture());
    if (!inputIsConsole_) {
      // Waiting for a key that can never come.
      endMenu();
      return true;
    }
    while (next < steps.size() && steps[next].kind == Step::scribble) {
      for (int y = 0; y < height(); ++y) putText(0, y, std::string(static_cast<size_t>(width()), '#'), 0x4F);
      ++next;
    }
    if (next >= steps.size()) {
      // The script ran out: end the menu rather than wait for ever.
      endMenu();
      return true;
    }
    const Step& step = steps[next++];
    if (step.kind == Step::closeWindow) {
      raiseCtrlEvent(console::kCtrlCloseEvent);
    } else if (step.kind == Step::resize) {
      resizeBuffer(step.width, step.height);
    } else {
      pushKey(step.key.virtualKey, step.key.scanCode, step.key.ch, step.key.state);
    }
    return true;
  }

  bool peekConsoleInputA(console::Handle h, console::InputRecord& record, uint32_t& count) override {
    const bool ok = ConsoleModel::peekConsoleInputA(h, record, count);
    if ((!ok || count == 0) && ++emptyPolls_ > 100 && !busyWaited) {
      // Polled again and again without sleeping: note it and end the menu.
      busyWaited = true;
      endMenu();
    }
    return ok;
  }

  /// A console of width x height before the menu starts (no resize event left queued).
  void setSize(int width, int height) {
    resizeBuffer(width, height);
    input_.clear();
  }

 private:
  void endMenu() {
    setInputIsConsole(true);
    pushKey(kEscape.virtualKey, kEscape.scanCode, kEscape.ch, kEscape.state);
  }

  int emptyPolls_ = 0;
};

Text entryName(int i) { return "D:\\Work\\Client" + std::to_string(i) + "\\Build"; }

// An entry of exactly `length` characters (at least the name's own), unique by i.
Text entryOfLength(int i, int length) {
  Text name = entryName(i) + "\\";
  if (static_cast<int>(name.size()) < length) name += std::string(static_cast<size_t>(length) - name.size(), 'x');
  return name;
}

// What the menu should show: rows counted from 1 as the terminal counts them.
struct View {
  int firstRow;
  int selectedRow;  // 0: no highlight
  int scrollOffset = 0;
  int columnOffset = 1;
  bool upMarker = false;
  bool downMarker = false;
};

class SelectionMenuTest : public ::testing::Test {
 protected:
  ScriptedConsole model;
  SystemServices services;
  ConsoleTerminal terminal{model, services};
  MatchTable table;

  void fill(int count) {
    for (int i = 0; i < count; ++i) table.slots[static_cast<size_t>(i)] = entryName(i);
    table.matchCount = count;
  }

  // A console of width x height and `matches` entries, each entryLength long (0: the short
  // names).
  void setUpMenu(int width, int height, int matches, int entryLength) {
    model.setSize(width, height);
    for (int i = 0; i < matches; ++i) {
      table.slots[static_cast<size_t>(i)] = entryLength > 0 ? entryOfLength(i, entryLength) : entryName(i);
    }
    table.matchCount = matches;
  }

  void fillWith(const std::vector<Text>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) table.slots[i] = entries[i];
    table.matchCount = static_cast<int>(entries.size());
  }

  // Runs the menu with the cursor at column 1 of terminal row cursorRow; the script should
  // end with Enter or Escape.
  std::optional<int> run(const std::vector<Step>& steps, int cursorRow = 1) {
    model.steps = steps;
    model.setCursorPosition(0, cursorRow - 1);
    const std::optional<int> chosen = runSelectionMenu(terminal, table);
    EXPECT_EQ(model.next, steps.size()) << "the menu left before the script's end";
    EXPECT_FALSE(model.busyWaited) << "the menu polled without sleeping between polls";
    for (int timeout : model.waitTimeouts) {
      EXPECT_GT(timeout, 0);
      EXPECT_LE(timeout, 500);
    }
    return chosen;
  }

  // The menu's entry rows on a screen of `height` rows: at most 20, and room for both markers.
  int visibleRows(int height = 25) const {
    return std::min({table.matchCount, 20, std::max(1, height - 2)});
  }

  // The screen shows the menu in state v: each entry row holds the entry's window (80
  // columns, or the screen's width where narrower) followed by blanks to the end of the row,
  // the highlighted window in colour 10; the marker cells as v says.
  void expectMenu(const Screen& screen, const View& v) {
    const int height = static_cast<int>(screen.text.size());
    const size_t width = screen.text[0].size();
    const size_t windowWidth = std::min<size_t>(80, width);
    const int lastRow = v.firstRow + visibleRows(height) - 1;
    ASSERT_LE(lastRow + 1, height) << "the down marker row lies off the screen";
    for (int row = v.firstRow; row <= lastRow; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const Text& entry = table.slots[static_cast<size_t>(row - v.firstRow + v.scrollOffset)];
      const size_t start = static_cast<size_t>(v.columnOffset - 1);
      const Text window = start < entry.size() ? entry.substr(start, windowWidth) : Text();
      EXPECT_EQ(screen.text[static_cast<size_t>(row - 1)], window + std::string(width - window.size(), ' '));
      std::vector<uint16_t> attributes(width, 7);
      if (row == v.selectedRow) std::fill(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(window.size()), 10);
      EXPECT_EQ(screen.attributes[static_cast<size_t>(row - 1)], attributes);
    }
    expectMarker(screen, v.firstRow - 1, v.upMarker ? 30 : ' ', "up marker");
    expectMarker(screen, lastRow + 1, v.downMarker ? 31 : ' ', "down marker");
  }

  void expectMarker(const Screen& screen, int row, int ch, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_GE(row, 1);
    EXPECT_EQ(static_cast<uint8_t>(screen.text[static_cast<size_t>(row - 1)][0]), ch);
    EXPECT_EQ(screen.attributes[static_cast<size_t>(row - 1)][0], ch == ' ' ? 7 : 10);
  }

  // After the menu: every row in colour 7, the cursor at column 1 of the down marker row.
  void expectLeft(const View& v) {
    expectMenu(model.capture(), {v.firstRow, 0, v.scrollOffset, v.columnOffset, v.upMarker, v.downMarker});
    const int lastRow = v.firstRow + visibleRows(model.height()) - 1;
    EXPECT_EQ(model.cursor().x, 0);
    EXPECT_EQ(model.cursor().y, lastRow);  // buffer row of terminal row lastRow + 1
  }
};

struct FewCase {
  int matches;
  int cursorRow;
  int firstRow;
};

class FewMatchesTest : public SelectionMenuTest, public ::testing::WithParamInterface<FewCase> {};

TEST_P(FewMatchesTest, EveryMatchShowsAndTheHighlightStopsAtBothEnds) {
  const FewCase c = GetParam();
  fill(c.matches);
  const int lastRow = c.firstRow + c.matches - 1;
  const std::optional<int> chosen = run(std::vector<Step>{press(kUp)} + times(c.matches - 1, kDown) +
                                        std::vector<Step>{press(kDown), press(kEnter)},
                                        c.cursorRow);

  expectMenu(model.screens[0], {c.firstRow, c.firstRow});
  expectMenu(model.screens[1], {c.firstRow, c.firstRow});
  expectMenu(model.screens[2], {c.firstRow, c.firstRow + 1});
  const size_t atLast = static_cast<size_t>(c.matches);
  expectMenu(model.screens[atLast], {c.firstRow, lastRow});
  expectMenu(model.screens[atLast + 1], {c.firstRow, lastRow});
  EXPECT_EQ(chosen, c.matches - 1);
  expectLeft({c.firstRow, 0});
}

INSTANTIATE_TEST_SUITE_P(Counts, FewMatchesTest,
                         ::testing::Values(FewCase{2, 1, 2}, FewCase{3, 5, 6}, FewCase{20, 1, 2}));

TEST_F(SelectionMenuTest, TwentyOneMatchesScrollByOneAndBack) {
  fill(21);
  const std::optional<int> chosen =
      run(times(19, kDown) + times(2, kDown) + times(19, kUp) + times(2, kUp) + std::vector<Step>{press(kEnter)});

  expectMenu(model.screens[0], {2, 2, 0, 1, false, true});
  expectMenu(model.screens[19], {2, 21, 0, 1, false, true});
  expectMenu(model.screens[20], {2, 21, 1, 1, true, false});
  expectMenu(model.screens[21], {2, 21, 1, 1, true, false});
  expectMenu(model.screens[40], {2, 2, 1, 1, true, false});
  expectMenu(model.screens[41], {2, 2, 0, 1, false, true});
  expectMenu(model.screens[42], {2, 2, 0, 1, false, true});
  EXPECT_EQ(chosen, 0);
  expectLeft({2, 0, 0, 1, false, true});
}

TEST_F(SelectionMenuTest, FourHundredMatchesScrollUpTo380) {
  fill(400);
  const std::optional<int> chosen = run(times(19 + 380, kDown) + times(1, kDown) + std::vector<Step>{press(kEnter)});

  expectMenu(model.screens[398], {2, 21, 379, 1, true, true});
  expectMenu(model.screens[399], {2, 21, 380, 1, true, false});
  expectMenu(model.screens[400], {2, 21, 380, 1, true, false});
  EXPECT_EQ(chosen, 399);
}

struct LeaveCase {
  Key key;
  std::optional<int> chosen;
};

class LeaveTest : public SelectionMenuTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveTest, RunsTheWholePassAndLeavesTheCursorOnTheDownMarkerRow) {
  fill(25);
  // Scrolled by 2, the highlight on the third entry row.
  const std::optional<int> chosen =
      run(times(19, kDown) + times(2, kDown) + times(17, kUp) + std::vector<Step>{press(GetParam().key)});

  expectMenu(model.screens[38], {2, 4, 2, 1, true, true});
  EXPECT_EQ(chosen, GetParam().chosen);
  expectLeft({2, 0, 2, 1, true, true});
}

INSTANTIATE_TEST_SUITE_P(Keys, LeaveTest,
                         ::testing::Values(LeaveCase{kEnter, 4}, LeaveCase{kEscape, std::nullopt}));

TEST_F(SelectionMenuTest, LongEntriesShiftTheirWindowAndLeftStopsAtColumnOne) {
  const Text longEntry = "C:\\Archive\\" + std::string(89, 'x');  // 100 characters
  const Text exactEntry = "C:\\Exact\\" + std::string(71, 'y');   // 80 characters
  ASSERT_EQ(longEntry.size(), 100u);
  ASSERT_EQ(exactEntry.size(), 80u);
  fillWith({longEntry, exactEntry, "C:\\Short", exactEntry + "z"});

  const std::optional<int> chosen =
      run(times(2, kDown) + times(8, kRight) + times(12, kLeft) + times(1, kRight) + std::vector<Step>{press(kEnter)});

  // No line break follows a full-width entry: the four entries fill rows 2 to 5.
  expectMenu(model.screens[0], {2, 2});
  expectMenu(model.screens[2], {2, 4});
  // Column 9 lies past the end of "C:\Short": its row is blank, its highlight invisible.
  expectMenu(model.screens[10], {2, 4, 0, 9});
  EXPECT_EQ(model.screens[10].text[3], std::string(80, ' '));
  expectMenu(model.screens[22], {2, 4, 0, 1});
  expectMenu(model.screens[23], {2, 4, 0, 2});
  EXPECT_EQ(chosen, 2);
}

struct OtherKeyCase {
  const char* name;
  Step step;
};

class OtherKeyTest : public SelectionMenuTest, public ::testing::WithParamInterface<OtherKeyCase> {};

TEST_P(OtherKeyTest, OnlyRepaintsTheMenu) {
  fill(21);
  const std::optional<int> chosen = run(times(20, kDown) + times(1, kRight) +
                                        std::vector<Step>{kScribble, GetParam().step, press(kEscape)});

  const View state{2, 21, 1, 2, true, false};
  expectMenu(model.screens[21], state);
  expectMenu(model.screens[22], state);
  EXPECT_EQ(chosen, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OtherKeyTest,
    ::testing::Values(OtherKeyCase{"letter", press(key(keys::kA, 'a', 0))},
                      OtherKeyCase{"H_one_character", press(key(keys::kH, 'H', kShift))},
                      OtherKeyCase{"P_one_character", press(key(keys::kP, 'P', kShift))},
                      OtherKeyCase{"K_one_character", press(key(keys::kK, 'K', kShift))},
                      OtherKeyCase{"M_one_character", press(key(keys::kM, 'M', kShift))},
                      OtherKeyCase{"F1", press(key(keys::kF1, 0, 0))},
                      OtherKeyCase{"Insert", press(key(keys::kInsert, 0, kEnhanced))},
                      OtherKeyCase{"CtrlHome", press(key(keys::kHome, 0, kEnhanced | kCtrl))},
                      OtherKeyCase{"CtrlUp", press(key(keys::kUp, 0, kEnhanced | kCtrl))},
                      OtherKeyCase{"CloseWindow", kCloseWindow}),
    [](const ::testing::TestParamInfo<OtherKeyCase>& param) { return std::string(param.param.name); });

TEST_F(SelectionMenuTest, ListingThatScrollsTheWindowTakesItsRowsFromTheCursor) {
  fill(21);
  model.putText(0, 18, "PROMPT", 7);  // terminal row 19
  const std::optional<int> chosen = run({press(kDown), press(kEnter)}, 20);

  // The listing scrolled the screen by 17 rows: the cursor ended on row 25.
  EXPECT_EQ(model.screens[0].text[1].substr(0, 6), "PROMPT");
  expectMenu(model.screens[0], {4, 4, 0, 1, false, true});
  expectMenu(model.screens[1], {4, 5, 0, 1, false, true});
  EXPECT_EQ(chosen, 1);
  expectLeft({4, 0, 0, 1, false, true});
}

struct SizeCase {
  const char* name;
  int width, height;
  int matches, entryLength;  // entryLength 0: the short names
  int cursorRow;             // where the menu starts
  int firstRow;              // where its entries begin
  int downs, rights;         // keys pressed, then Enter
  View after;                // what the menu shows after them
};

class SizeTest : public SelectionMenuTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, EveryEntryOnARowOfItsOwnWithinThePrintArea) {
  const SizeCase& c = GetParam();
  setUpMenu(c.width, c.height, c.matches, c.entryLength);
  const std::optional<int> chosen =
      run(times(c.downs, kDown) + times(c.rights, kRight) + std::vector<Step>{press(kEnter)}, c.cursorRow);

  const bool more = c.matches > visibleRows(c.height);
  expectMenu(model.screens[0], {c.firstRow, c.firstRow, 0, 1, false, more});
  const Screen& last = model.screens[static_cast<size_t>(c.downs + c.rights)];
  expectMenu(last, c.after);
  // Nothing of the menu lies outside its rows: the marker rows hold only their marker.
  const int lastRow = c.firstRow + visibleRows(c.height) - 1;
  for (int row : {c.firstRow - 1, lastRow + 1}) {
    EXPECT_EQ(last.text[static_cast<size_t>(row - 1)].substr(1), std::string(static_cast<size_t>(c.width) - 1, ' '))
        << "row " << row;
  }
  EXPECT_EQ(chosen, c.after.selectedRow - c.after.firstRow + c.after.scrollOffset);
  expectLeft({c.after.firstRow, 0, c.after.scrollOffset, c.after.columnOffset, c.after.upMarker, c.after.downMarker});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeTest,
    ::testing::Values(
        SizeCase{"w120h30", 120, 30, 22, 0, 1, 2, 21, 0, {2, 21, 2, 1, true, false}},
        SizeCase{"w200h50_long_entries_shifted", 200, 50, 3, 150, 1, 2, 1, 50, {2, 3, 0, 51, false, false}},
        SizeCase{"w100h40_30_entries_scrolled", 100, 40, 30, 0, 10, 11, 25, 0, {11, 30, 6, 1, true, true}},
        SizeCase{"w60h20_windows_of_60", 60, 20, 22, 70, 1, 2, 18, 3, {2, 19, 1, 4, true, true}},
        SizeCase{"w80h12_from_the_last_row", 80, 12, 22, 0, 12, 2, 12, 0, {2, 11, 3, 1, true, true}},
        SizeCase{"w80h5", 80, 5, 4, 0, 1, 2, 3, 0, {2, 4, 1, 1, true, false}},
        SizeCase{"w20h5_windows_fill_the_rows", 20, 5, 3, 30, 1, 2, 2, 5, {2, 4, 0, 6, false, false}},
        SizeCase{"w500h200", 500, 200, 25, 0, 100, 101, 0, 0, {101, 101, 0, 1, false, true}},
        SizeCase{"w80h22_no_row_to_spare", 80, 22, 21, 0, 1, 2, 20, 0, {2, 21, 1, 1, true, false}},
        SizeCase{"w80h23", 80, 23, 21, 0, 1, 2, 20, 0, {2, 21, 1, 1, true, false}},
        SizeCase{"w79h25_exact_entries", 79, 25, 3, 79, 1, 2, 2, 0, {2, 4, 0, 1, false, false}}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST_F(SelectionMenuTest, HomeEndAndThePageKeysMoveAsFarAsThatManyArrows) {
  fill(30);
  const std::vector<std::pair<Key, View>> tour = {
      {kPageDown, {2, 21, 1, 1, true, true}},   {kPageDown, {2, 21, 10, 1, true, false}},
      {kPageUp, {2, 2, 9, 1, true, true}},      {kHome, {2, 2, 0, 1, false, true}},
      {kEnd, {2, 21, 10, 1, true, false}},      {kUp, {2, 20, 10, 1, true, false}},
      {kHome, {2, 2, 0, 1, false, true}},       {kPageUp, {2, 2, 0, 1, false, true}},
      {kDown, {2, 3, 0, 1, false, true}},       {kPageDown, {2, 21, 2, 1, true, true}},
  };
  std::vector<Step> steps;
  for (const auto& [key, view] : tour) steps.push_back(press(key));
  const std::optional<int> chosen = run(steps + std::vector<Step>{press(kEnter)});
  for (size_t i = 0; i < tour.size(); ++i) {
    SCOPED_TRACE("after key " + std::to_string(i + 1));
    expectMenu(model.screens[i + 1], tour[i].second);
  }
  EXPECT_EQ(chosen, 21);
}

TEST_F(SelectionMenuTest, HomeEndAndThePageKeysWithFewMatches) {
  fill(3);
  const std::optional<int> chosen = run({press(kEnd), press(kPageDown), press(kPageUp), press(kEnd), press(kHome),
                                         press(kPageDown), press(kEnter)});
  const int rows[] = {4, 4, 2, 4, 2, 4};
  for (size_t i = 0; i < 6; ++i) expectMenu(model.screens[i + 1], {2, rows[i]});
  EXPECT_EQ(chosen, 2);
}

TEST_F(SelectionMenuTest, ControlBytesOfAnEntryTakeOneCellEach) {
  // A CR must not let the row show the path after it, nor tab and backspace shift a row.
  fillWith({"/tmp/x\r/home/me/src", "/a\tb/src", "/c\bd/src", "/e\af\n/src", std::string("/g\x1b[2J\0/src", 11)});
  const std::optional<int> chosen = run({press(kDown), press(kRight), press(kEnter)});
  expectMenu(model.screens[0], {2, 2});
  expectMenu(model.screens[1], {2, 3});
  expectMenu(model.screens[2], {2, 3, 0, 2});
  EXPECT_TRUE(model.beeps().empty());
  EXPECT_EQ(chosen, 1);
}

struct ResizeCase {
  const char* name;
  int width, height, matches, entryLength, cursorRow;
  std::vector<Step> steps;  // ends with Enter
  std::vector<std::pair<size_t, View>> screens;  // screens[i] must show View
  int chosen;
};

class ResizeTest : public SelectionMenuTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeTest, TheWaitingMenuIsDrawnAgainForTheNewSize) {
  const ResizeCase& c = GetParam();
  setUpMenu(c.width, c.height, c.matches, c.entryLength);
  const std::optional<int> chosen = run(c.steps, c.cursorRow);
  for (const auto& [index, view] : c.screens) {
    SCOPED_TRACE("screen " + std::to_string(index));
    ASSERT_LT(index, model.screens.size());
    expectMenu(model.screens[index], view);
  }
  EXPECT_EQ(chosen, c.chosen);
  EXPECT_EQ(model.inputMode() & console::kEnableWindowInput, 0u) << "window input stays on after the menu";
}

INSTANTIATE_TEST_SUITE_P(
    Resizes, ResizeTest,
    ::testing::Values(
        ResizeCase{"w120h30_to_w90h20_and_back", 120, 30, 25, 0, 1,
                   {press(kDown), resize(90, 20), resize(120, 30), press(kDown), press(kEnter)},
                   {{1, {2, 3, 0, 1, false, true}}, {2, {2, 3, 0, 1, false, true}},
                    {3, {2, 3, 0, 1, false, true}}, {4, {2, 4, 0, 1, false, true}}},
                   2},
        ResizeCase{"every_cell_of_the_rows_drawn_again", 120, 30, 25, 0, 1,
                   {press(kDown), kScribble, resize(90, 20), press(kEnter)},
                   {{2, {2, 3, 0, 1, false, true}}},
                   1},
        ResizeCase{"highlight_below_the_new_last_row", 80, 25, 25, 0, 1,
                   {times(19, kDown) + std::vector<Step>{resize(80, 15), press(kEnter)}},
                   {{19, {2, 21, 0, 1, false, true}}, {20, {2, 14, 7, 1, true, true}}},
                   19},
        ResizeCase{"scrolled_to_the_end_then_taller", 80, 12, 25, 0, 1,
                   {press(kEnd), resize(80, 25), press(kUp), press(kEnter)},
                   {{1, {2, 11, 15, 1, true, false}}, {2, {2, 21, 5, 1, true, false}},
                    {3, {2, 20, 5, 1, true, false}}},
                   23},
        ResizeCase{"no_room_below_moves_the_menu_up", 80, 30, 25, 0, 5,
                   {press(kDown), resize(80, 20), press(kEnter)},
                   {{1, {6, 7, 0, 1, false, true}}, {2, {2, 3, 0, 1, false, true}}},
                   1},
        ResizeCase{"narrower_than_80_and_back", 100, 25, 3, 90, 1,
                   {press(kRight), resize(50, 25), press(kRight), resize(100, 25), press(kEnter)},
                   {{1, {2, 2, 0, 2}}, {2, {2, 2, 0, 2}}, {3, {2, 2, 0, 3}}, {4, {2, 2, 0, 3}}},
                   0}),
    [](const ::testing::TestParamInfo<ResizeCase>& param) { return std::string(param.param.name); });

TEST_F(SelectionMenuTest, AResizeLeavesNothingOfTheOldMenuBelowItsTop) {
  // Another program's output (or a console that rewrapped the rows) covers the screen; the
  // menu drawn again owns every row from its top down.
  fill(5);
  model.putText(0, 0, "PROMPT", 7);
  const std::optional<int> chosen = run({press(kDown), kScribble, resize(60, 25), press(kEnter)}, 2);
  const Screen& after = model.screens[2];
  expectMenu(after, {3, 4});
  EXPECT_EQ(after.text[0], std::string(60, '#')) << "rows above the menu are not the menu's";
  for (int row : {2, 8}) EXPECT_EQ(after.text[static_cast<size_t>(row - 1)], std::string(60, ' ')) << row;
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(after.text[static_cast<size_t>(row - 1)], std::string(60, ' ')) << row;
  EXPECT_EQ(chosen, 1);
}

TEST_F(SelectionMenuTest, InputThatIsNoConsoleEndsAsEscape) {
  fill(3);
  model.setInputIsConsole(false);
  EXPECT_EQ(run({}), std::nullopt);
  EXPECT_TRUE(model.screens.empty()) << "the menu waited for a key that could never come";
  expectLeft({2, 0});
}

}  // namespace
