#include "daily_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_model.h"
#include "console_terminal.h"
#include "keys.h"
#include "system_services.h"
#include "terminal_text.h"

namespace {

using console::ConsoleModel;
using console::ConsoleTerminal;
using picker::DailyCandidates;
using picker::DailyMenuOptions;
using picker::DailyQuery;
using picker::MenuOutcome;

constexpr std::int64_t kNow = 1700000000;
constexpr uint16_t kEnhanced = console::kEnhancedKey;
constexpr uint16_t kReverse = console::kReverseVideo;
constexpr uint16_t kUnderscore = console::kUnderscore;

// One thing the user does while the menu waits.
struct Step {
  enum Kind { key, resize } kind = key;
  console::KeyEventRecord event{};
  int width = 0;
  int height = 0;
};

Step press(const keys::Key& k, uint32_t state = 0) { return {Step::key, keys::keyDown(k, state)}; }
Step grey(const keys::Key& k) { return press(k, kEnhanced); }
Step ctrl(const keys::Key& k, char c) { return {Step::key, keys::keyDown(k, keys::ctrl(c), console::kLeftCtrlPressed)}; }
Step resize(int width, int height) { return {Step::resize, {}, width, height}; }

std::vector<Step> typed(const std::string& text) {
  std::vector<Step> steps;
  for (char c : text) {
    bool shift = false;
    const keys::Key* k = keys::keyTyping(c, shift);
    steps.push_back({Step::key, keys::keyDown(*k, c, shift ? uint32_t{console::kShiftPressed} : 0u)});
  }
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Step kEscape = press(keys::kEscape);
const Step kEnter = press(keys::kEnter);
const Step kBackspace = press(keys::kBackspace);
const Step kCtrlU = ctrl(keys::kU, 'U');
const Step kCtrlC = ctrl(keys::kC, 'C');
const Step kCtrlG = ctrl(keys::kG, 'G');

console::InputRecord keyRecord(const console::KeyEventRecord& event) {
  console::InputRecord record;
  record.keyEvent = event;
  return record;
}

struct Screen {
  std::vector<std::string> text;
  std::vector<std::u16string> unicode;
  std::vector<std::vector<uint16_t>> attributes;
  console::Coord cursor;
  uint32_t inputMode = 0;
};

// A console that hands the menu one step each time it waits, and keeps the screen as it was
// then (the menu drawn after the steps before).
class ScriptedConsole : public ConsoleModel {
 public:
  using ConsoleModel::ConsoleModel;
  std::vector<Step> steps;
  size_t next = 0;
  std::vector<Screen> screens;

  Screen capture() const {
    Screen s;
    for (int y = 0; y < height(); ++y) {
      s.text.push_back(rowText(y));
      s.unicode.push_back(rowUnicode(y));
      s.attributes.push_back(rowAttributes(y));
    }
    s.cursor = cursor();
    s.inputMode = inputMode();
    return s;
  }

  bool waitForInput(console::Handle, int timeoutMs) override {
    EXPECT_GT(timeoutMs, 0);
    EXPECT_LE(timeoutMs, 200);
    screens.push_back(capture());
    if (next >= steps.size()) {
      pushInput(keyRecord(keys::keyDown(keys::kEscape)));  // never wait for ever
      return true;
    }
    const Step& step = steps[next++];
    if (step.kind == Step::resize) {
      resizeBuffer(step.width, step.height);
    } else {
      pushInput(keyRecord(step.event));
    }
    return true;
  }
};

class DailyMenuTest : public ::testing::Test {
 protected:
  ScriptedConsole model{80, 25};
  SystemServices services;
  ConsoleTerminal terminal{model, services};
  std::string list;
  std::vector<Visit> record;
  DailyMenuOptions options;

  // Runs the menu on the lines with the query text, the cursor at column 1 of row
  // cursorRow (1-based); every step must be used.
  MenuOutcome run(const std::vector<std::string>& lines, const std::string& text, const std::vector<Step>& steps,
                  int cursorRow = 1) {
    list.clear();
    for (const std::string& line : lines) list += line + "\n";
    DailyCandidates candidates(list, record, kNow);
    DailyQuery query(candidates);
    query.assign(text);
    model.steps = steps;
    model.setCursorPosition(0, cursorRow - 1);
    const MenuOutcome outcome = picker::runDailyMenu(terminal, query, options);
    EXPECT_EQ(model.next, steps.size()) << "the menu ended before the last step";
    return outcome;
  }

  // The screen while the menu waited for step i (after the steps before it).
  const Screen& before(size_t step) { return model.screens.at(step); }
  static std::string trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }
  std::string row(size_t step, int y) { return trimmed(before(step).text.at(static_cast<size_t>(y))); }
};

const std::vector<std::string> kTree = {
    "/home/u/projects/alpha", "/home/u/projects/beta", "/home/u/work/alpha-tools", "/srv/alphabet",
    "/home/u/notes",
};

TEST_F(DailyMenuTest, TypingNarrowsBackspaceWidensCtrlUClearsAndTheCountFollows) {
  const MenuOutcome outcome = run(kTree, "alp", typed("h") + typed("a") + std::vector<Step>{kBackspace, kBackspace,
                                                                                          kCtrlU, kBackspace, kEscape});
  EXPECT_EQ(outcome.kind, MenuOutcome::cancelled);
  // The query row: the prompt and query at the left, position/matches at the right end.
  EXPECT_EQ(row(0, 0).substr(0, 5), "> alp");
  EXPECT_EQ(row(0, 0).substr(80 - 3), "1/3");
  EXPECT_EQ(row(0, 1), "/srv/alphabet");  // all names start with the word: fewer components first
  EXPECT_EQ(row(0, 4), "");
  EXPECT_EQ(row(2, 0).substr(0, 7), "> alpha");
  EXPECT_EQ(row(2, 0).substr(80 - 3), "1/3");
  EXPECT_EQ(row(3, 0).substr(0, 6), "> alph");
  EXPECT_EQ(row(4, 0).substr(0, 5), "> alp");
  EXPECT_EQ(row(5, 0), "> " + std::string(80 - 2 - 3, ' ') + "0/0") << "the empty query offers the record alone";
  EXPECT_EQ(row(5, 1), "");
  EXPECT_EQ(row(6, 0), row(5, 0)) << "Backspace never goes below the empty query";
}

TEST_F(DailyMenuTest, TypedBlankStartsANewWord) {
  run(kTree, "", typed("u alpha"));
  EXPECT_EQ(row(7, 0).substr(0, 9), "> u alpha");
  EXPECT_EQ(row(7, 0).substr(77), "1/2");  // /srv/alphabet has no component with a u
}

TEST_F(DailyMenuTest, MovingTheChoiceAndEnterGiveThatPath) {
  const MenuOutcome outcome = run(kTree, "alp", {grey(keys::kDown), grey(keys::kDown), grey(keys::kDown),
                                                 grey(keys::kUp), grey(keys::kEnd), grey(keys::kHome),
                                                 grey(keys::kPageDown), kEnter});
  EXPECT_EQ(row(3, 0).substr(77), "3/3") << "Down stops at the last match";
  EXPECT_EQ(row(4, 0).substr(77), "2/3");
  EXPECT_EQ(row(5, 0).substr(77), "3/3");
  EXPECT_EQ(row(6, 0).substr(77), "1/3");
  ASSERT_EQ(outcome.kind, MenuOutcome::chosen);
  EXPECT_EQ(outcome.path, row(7, 3));
}

TEST_F(DailyMenuTest, EnterWithNothingMatchingWaits) {
  const MenuOutcome outcome = run(kTree, "nosuch", {kEnter, kEscape});
  EXPECT_EQ(outcome.kind, MenuOutcome::cancelled);
}

TEST_F(DailyMenuTest, MatchedTextHighlightedChosenRowInColour) {
  run(kTree, "beta", {});
  const std::vector<uint16_t>& a = before(0).attributes[1];
  const std::string path = "/home/u/projects/beta";
  const size_t at = path.find("beta");
  EXPECT_EQ(a[0], 0x1F);       // the chosen row
  EXPECT_EQ(a[at], 0x1E);      // the match on it
  EXPECT_EQ(a[at + 3], 0x1E);
  EXPECT_EQ(a[at + 4], 0x1F);  // the row goes on to the end in its colour
  EXPECT_EQ(a[79], 0x1F);
}

TEST_F(DailyMenuTest, NoColourGivesReverseVideoAndUnderlineOnly) {
  options = picker::dailyMenuOptions("1");
  run(kTree, "alpha", {grey(keys::kDown)});
  const std::string chosenPath = trimmed(before(1).text[2]);
  const size_t at = chosenPath.find("alpha");
  const std::vector<uint16_t>& chosen = before(1).attributes[2];
  const std::vector<uint16_t>& other = before(1).attributes[1];
  EXPECT_EQ(chosen[0], 0x07 | kReverse);
  EXPECT_EQ(chosen[at], 0x07 | kReverse | kUnderscore);
  EXPECT_EQ(chosen[79], 0x07 | kReverse);
  EXPECT_EQ(other[0], 0x07);
  EXPECT_EQ(other[trimmed(before(1).text[1]).find("alpha")], 0x07 | kUnderscore);
  for (const auto& rowAttributes : before(1).attributes) {
    for (uint16_t attribute : rowAttributes) EXPECT_EQ(attribute & 0xFF, 0x07) << "a colour under NO_COLOR";
  }
  EXPECT_TRUE(picker::dailyMenuOptions("").colour);
  EXPECT_TRUE(picker::dailyMenuOptions(nullptr).colour);
}

std::string longPath() {
  std::string path = "/home/u";
  while (path.size() < 140) path += "/level" + std::to_string(path.size());
  path += "/target-dir";
  return path;
}

TEST_F(DailyMenuTest, WideTerminalShowsTheWholeLongPath) {
  model.resizeBuffer(200, 30);
  run({longPath()}, "target", {kEscape});
  EXPECT_EQ(row(0, 1), longPath());
}

TEST_F(DailyMenuTest, LongPathShowsItsEndWithTheHeadMarkedAndLeftRightShiftTheView) {
  const std::string path = longPath();
  const std::string ellipsis = "\xE2\x80\xA6";
  run({path}, "target", {grey(keys::kLeft), grey(keys::kLeft), grey(keys::kRight), grey(keys::kRight)});
  // 3 bytes of the mark and 77 of the path's end fill the 80 cells.
  EXPECT_EQ(before(0).text[1], ellipsis + path.substr(path.size() - 77));
  // Left by a quarter row: both ends elided.
  EXPECT_EQ(before(1).text[1], ellipsis + path.substr(path.size() - 97, 74) + ellipsis);
  EXPECT_EQ(before(2).text[1], ellipsis + path.substr(path.size() - 117, 74) + ellipsis);
  EXPECT_EQ(before(3).text[1], before(1).text[1]);
  EXPECT_EQ(before(4).text[1], before(0).text[1]);
}

TEST_F(DailyMenuTest, CodePageNamesMarkTheHeadWithALessThanSign) {
  options.encoding = terminal_text::Encoding::codePage;
  const std::string path = longPath();
  run({path}, "target", {});
  EXPECT_EQ(before(0).text[1], "<" + path.substr(path.size() - 79));
}

TEST_F(DailyMenuTest, WideNamesAreCutAtCharacterBoundariesAndFitTheRowInBytes) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xE9\x95\xB7";  // U+9577, two cells, three bytes
  const std::string path = "/d/" + name + "/x\xE5\x90\x8D";
  run({path}, "x", {});
  const std::string& shown = before(0).text[1];
  ASSERT_EQ(shown.size(), 80u);
  EXPECT_EQ(shown.substr(0, 3), "\xE2\x80\xA6");
  // After the mark: whole characters only, then blanks; the path's end on the row.
  const std::string body = trimmed(shown.substr(3));
  EXPECT_EQ(path.substr(path.size() - body.size()), body);
  EXPECT_EQ(terminal_text::shown(body), body) << "a character cut in half";
  EXPECT_LE(terminal_text::widthOf(shown), 80);
}

// Characters typed beyond ASCII reach the query whole, by their code points: as a VT
// terminal reports them (a key of no virtual key, code page 437's '?') and as a Windows
// console does (the letter's key, no byte of the code page).
TEST_F(DailyMenuTest, TypedLettersBeyondAsciiNarrowTheQuery) {
  const std::u32string word = U"док";
  for (const bool vt : {true, false}) {
    SCOPED_TRACE(vt ? "vt" : "console");
    std::vector<Step> steps;
    const keys::Key* letterKeys[] = {&keys::kL, &keys::kJ, &keys::kR};  // a Russian layout
    for (size_t i = 0; i < word.size(); ++i) {
      console::KeyEventRecord event = vt ? keys::keyDown(*letterKeys[i], '?', 0) : keys::keyDown(*letterKeys[i], 0, 0);
      if (vt) event.virtualKeyCode = event.virtualScanCode = 0;
      event.unicodeChar = word[i];
      steps.push_back({Step::key, event});
    }
    model.screens.clear();
    model.next = 0;
    run({"/home/u/Документы", "/home/u/docs", "/home/u/Загрузки"}, "", steps + std::vector<Step>{kBackspace});
    EXPECT_EQ(row(3, 0).substr(0, 8), "> \xD0\xB4\xD0\xBE\xD0\xBA");
    EXPECT_EQ(row(3, 0).substr(80 - 3), "1/1");
    EXPECT_EQ(row(3, 1), "/home/u/Документы");
    EXPECT_EQ(row(4, 0).substr(0, 6), "> \xD0\xB4\xD0\xBE") << "Backspace takes the whole character back";
  }
}

// Under code page 65001 the console lays out the characters: each row is written as text, a
// wide character in two cells (its halves), and every row is the full width in cells.
TEST_F(DailyMenuTest, UnderTheUtf8CodePageRowsAreCharactersInTheirCells) {
  model.setOutputCodePage(console::kUtf8CodePage);
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += "\xE9\x95\xB7";  // U+9577, two cells
  run({"/srv/caf\xC3\xA9-x", "/srv/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-x", "/d/" + longName + "-x"}, "x",
      {grey(keys::kDown)});
  const Screen& screen = before(0);
  auto trimmed16 = [](std::u16string r) { return r.erase(r.find_last_not_of(u' ') + 1); };
  for (int y = 1; y <= 3; ++y) EXPECT_EQ(screen.unicode.at(static_cast<size_t>(y)).size(), 80u);
  EXPECT_EQ(trimmed16(screen.unicode[1]), u"/srv/café-x");
  EXPECT_EQ(trimmed16(screen.unicode[2]), u"/srv/日日本本語語-x");
  constexpr uint16_t kHalves = console::kLeadingByte | console::kTrailingByte;
  const std::vector<uint16_t>& wide = screen.attributes[2];
  EXPECT_EQ(wide[5] & kHalves, console::kLeadingByte);
  EXPECT_EQ(wide[6] & kHalves, console::kTrailingByte);
  EXPECT_EQ(wide[11] & kHalves, 0);
  // The long name: the mark in one cell, then the whole characters of its end that fit in
  // the 79 cells left (38 of two cells and "-x"), one blank.
  std::u16string longRow = u"…";
  for (int i = 0; i < 38; ++i) longRow += u"長長";
  EXPECT_EQ(screen.unicode[3], longRow + u"-x ");
  // The cursor after the query, where the console shows its end.
  EXPECT_EQ(screen.cursor.x, 3);
  // Down redraws the rows as they were, only the colours move.
  EXPECT_EQ(before(1).unicode[2], screen.unicode[2]);
  EXPECT_EQ(before(1).attributes[2][0], 0x1F);
}

// The cursor after a query of wide characters is where the console shows the query's end.
TEST_F(DailyMenuTest, UnderTheUtf8CodePageTheCursorFollowsAWideQuery) {
  model.setOutputCodePage(console::kUtf8CodePage);
  run({"/srv/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, "\xE6\x97\xA5\xE6\x9C\xAC", {});
  EXPECT_EQ(before(0).unicode[0].substr(0, 6), u"> 日日本本");
  EXPECT_EQ(before(0).cursor.x, 6);
}

TEST_F(DailyMenuTest, InvisibleAndControlCharactersShowAsThePlaceholder) {
  run({"/srv/ab\xE2\x80\xAE" "cd-name", "/srv/tab\tname", "/srv/bad\xFF" "name"}, "name", {});
  std::vector<std::string> rows = {row(0, 1), row(0, 2), row(0, 3)};
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"/srv/ab?cd-name", "/srv/bad?name", "/srv/tab?name"}));
}

// Every way out leaves the screen as it was and the cursor at column 1 of the row where the
// menu began, also when the menu had to scroll the screen to fit.
TEST_F(DailyMenuTest, EveryWayOutErasesTheMenuAndPutsTheCursorBack) {
  struct Case {
    Step key;
    MenuOutcome::Kind kind;
    int startRow;
  };
  const Case cases[] = {{kEnter, MenuOutcome::chosen, 3},     {kEscape, MenuOutcome::cancelled, 3},
                        {kCtrlG, MenuOutcome::cancelled, 3},  {kCtrlC, MenuOutcome::interrupted, 3},
                        {kEnter, MenuOutcome::chosen, 24},    {kCtrlC, MenuOutcome::interrupted, 25}};
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("/data/set" + std::to_string(i) + "/item");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startRow);
    model.setConsoleMode(ConsoleModel::kInputHandle, ConsoleModel::kDefaultInputMode);
    for (int y = 0; y < 25; ++y) model.putText(0, y, std::string(80, ' '));
    for (int y = 0; y < c.startRow - 1; ++y) model.putText(0, y, "prompt " + std::to_string(y));
    model.putText(0, c.startRow - 2, "$ jd item");
    model.screens.clear();
    model.next = 0;
    const MenuOutcome outcome = run(many, "item", {grey(keys::kDown), c.key}, c.startRow);
    EXPECT_EQ(outcome.kind, c.kind);
    // The menu scrolled up as many rows as it lacked below its start: 21 rows.
    const int scrolled = std::max(0, c.startRow + 20 - 25);
    for (int y = 0; y < 25; ++y) {
      const int was = y + scrolled;
      std::string expected = was < c.startRow - 1 ? "prompt " + std::to_string(was) : "";
      if (was == c.startRow - 2) expected = "$ jd item";
      EXPECT_EQ(trimmed(model.rowText(y)), expected) << "row " << y;
      for (uint16_t a : model.rowAttributes(y)) ASSERT_EQ(a, 0x07);
    }
    EXPECT_EQ(model.cursor().x, 0);
    EXPECT_EQ(model.cursor().y, c.startRow - 1 - scrolled);
    EXPECT_EQ(before(0).text[static_cast<size_t>(c.startRow - 1 - scrolled)].substr(0, 6), "> item");
    // Ctrl+C is a key while the menu waits (processed input off), a signal again after.
    EXPECT_EQ(before(0).inputMode & console::kEnableProcessedInput, 0u);
    EXPECT_NE(model.inputMode() & console::kEnableProcessedInput, 0u);
  }
}

TEST_F(DailyMenuTest, ResizeRedrawsAtTheNewSizeAndLeavesNothingBehind) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("/data/set" + std::to_string(i) + "/item");
  run(many, "item", {resize(50, 8), kEscape}, 5);
  const Screen& after = before(1);
  ASSERT_EQ(after.text[0].size(), 50u);
  // The query row where the cursor's row went, entries below it up to the last row.
  int queryRow = -1;
  for (int y = 0; y < 8; ++y) {
    if (after.text[static_cast<size_t>(y)].rfind("> item", 0) == 0) queryRow = y;
  }
  EXPECT_EQ(queryRow, 0) << "the menu pulled up to fit its 7 entry rows";
  EXPECT_EQ(trimmed(after.text[static_cast<size_t>(queryRow)]).substr(50 - 4), "1/30");
  for (int y = queryRow + 1; y < 8; ++y) EXPECT_EQ(after.text[static_cast<size_t>(y)].find("/data/set"), 0u);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(trimmed(model.rowText(y)), "") << "row " << y;
}

TEST_F(DailyMenuTest, NoConsoleDrawsNothing) {
  model.setInputIsConsole(false);
  const MenuOutcome outcome = run(kTree, "alpha", {});
  EXPECT_EQ(outcome.kind, MenuOutcome::cancelled);
  EXPECT_TRUE(model.screens.empty());
}

}  // namespace
