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

constexpr Key kUp{0x26, 72, 0, 0x100};
constexpr Key kDown{0x28, 80, 0, 0x100};
constexpr Key kLeft{0x25, 75, 0, 0x100};
constexpr Key kRight{0x27, 77, 0, 0x100};
constexpr Key kEnter{0x0D, 28, 13, 0};
constexpr Key kEscape{0x1B, 1, 27, 0};

// One step of what the user does while the menu waits.
struct Step {
  enum Kind { press, closeWindow, scribble } kind = press;
  Key key{};
};

Step press(Key key) { return {Step::press, key}; }
const Step kCloseWindow{Step::closeWindow, {}};
// Covers every cell of the screen with '#' in attribute 0x4F, as output of another program
// would; what the menu repaints must not show it.
const Step kScribble{Step::scribble, {}};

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

 private:
  void endMenu() {
    setInputIsConsole(true);
    pushKey(kEscape.virtualKey, kEscape.scanCode, kEscape.ch, kEscape.state);
  }

  int emptyPolls_ = 0;
};

Text entryName(int i) { return "D:\\Work\\Client" + std::to_string(i) + "\\Build"; }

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

  int visibleRows() const { return table.matchCount < 20 ? table.matchCount : 20; }

  void expectMenu(const Screen& screen, const View& v) {
    const int lastRow = v.firstRow + visibleRows() - 1;
    for (int row = v.firstRow; row <= lastRow; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const Text& entry = table.slots[static_cast<size_t>(row - v.firstRow + v.scrollOffset)];
      const size_t start = static_cast<size_t>(v.columnOffset - 1);
      const Text window = start < entry.size() ? entry.substr(start, 80) : Text();
      EXPECT_EQ(screen.text[static_cast<size_t>(row - 1)], window + std::string(80 - window.size(), ' '));
      std::vector<uint16_t> attributes(80, 7);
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
    const int lastRow = v.firstRow + visibleRows() - 1;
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
    ::testing::Values(OtherKeyCase{"letter", press({0x41, 30, 'a', 0})},
                      OtherKeyCase{"H_one_character", press({0x48, 35, 'H', 0x10})},
                      OtherKeyCase{"P_one_character", press({0x50, 25, 'P', 0x10})},
                      OtherKeyCase{"K_one_character", press({0x4B, 37, 'K', 0x10})},
                      OtherKeyCase{"M_one_character", press({0x4D, 50, 'M', 0x10})},
                      OtherKeyCase{"F1", press({0x70, 59, 0, 0})},
                      OtherKeyCase{"Home", press({0x24, 71, 0, 0x100})},
                      OtherKeyCase{"CtrlUp", press({0x26, 72, 0, 0x108})},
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

TEST_F(SelectionMenuTest, InputThatIsNoConsoleEndsAsEscape) {
  fill(3);
  model.setInputIsConsole(false);
  EXPECT_EQ(run({}), std::nullopt);
  EXPECT_TRUE(model.screens.empty()) << "the menu waited for a key that could never come";
  expectLeft({2, 0});
}

}  // namespace
