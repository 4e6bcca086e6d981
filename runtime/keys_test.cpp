/*
 * Checks that keys, console key events, key texts and key codes agree with one another. The first
 * group of tests takes a key, turns it into an event or a text and compares the result with
 * hand-written values or with the character it started from. The second group feeds scan code,
 * virtual key and modifier state to translateKey and compares the code with tables laid out by
 * scan code and modifier column. A ConsoleModel serves there as the keyboard layout, both for
 * translateKey and for the characters expected of it, so its own answers are tested last.
 */
#include "keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console_model.h"
#include "keyboard.h"

namespace keys {

// Lets a failed comparison print the key readably. It stands in TypedKey's namespace because
// GoogleTest finds it by argument-dependent lookup, and ch goes out as a number so that control
// characters stay visible.
std::ostream& operator<<(std::ostream& os, const TypedKey& k) { return os << nameOf(k.name) << " " << int(k.ch); }

namespace {

// The codes a Windows console reports for the keys a menu names, and the extended code the
// key polling gives for them.
TEST(Keys, TheNamedKeysHaveTheirWindowsCodes) {
  struct Row {
    const char* name;
    const Key& key;
    uint16_t virtualKey;
    uint8_t scanCode;
    // In the rows below exactly one of ch and extended is nonzero: Enter has 13 and 0, Up has 0
    // and 72.
    uint8_t ch;
    uint8_t extended;
    // Scan code 82 belongs to both Insert and keypad 0. The virtual key, the character and this
    // flag tell them apart.
    bool enhanced;
  };
  const Row rows[] = {
      {"Up", kUp, 0x26, 72, 0, 72, true},
      {"Down", kDown, 0x28, 80, 0, 80, true},
      {"Left", kLeft, 0x25, 75, 0, 75, true},
      {"Right", kRight, 0x27, 77, 0, 77, true},
      {"Home", kHome, 0x24, 71, 0, 71, true},
      {"End", kEnd, 0x23, 79, 0, 79, true},
      {"Page Up", kPageUp, 0x21, 73, 0, 73, true},
      {"Page Down", kPageDown, 0x22, 81, 0, 81, true},
      {"Insert", kInsert, 0x2D, 82, 0, 82, true},
      {"Delete", kDelete, 0x2E, 83, 0, 83, true},
      {"Enter", kEnter, 0x0D, 28, 13, 0, false},
      {"Escape", kEscape, 0x1B, 1, 27, 0, false},
      {"Backspace", kBackspace, 0x08, 14, 8, 0, false},
      {"Tab", kTab, 0x09, 15, 9, 0, false},
      {"Space", kSpace, 0x20, 57, ' ', 0, false},
      {"F1", kF1, 0x70, 59, 0, 59, false},
      {"F12", kF12, 0x7B, 88, 0, 134, false},
      {"A", kA, 'A', 30, 'A', 0, false},
      {"keypad 0, NumLock on", kNumpad0, 0x60, 82, '0', 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.key.virtualKey, r.virtualKey);
    EXPECT_EQ(r.key.scanCode, r.scanCode);
    EXPECT_EQ(r.key.ch, r.ch);
    EXPECT_EQ(r.key.extended(), r.extended);
    EXPECT_EQ(r.key.enhanced(), r.enhanced);
  }
  EXPECT_EQ(kCloseExtended, 107);
  EXPECT_EQ(kExtendedPrefix, 255);
  EXPECT_EQ(kDel, 0x7F);
  // A control character is its letter's place in the alphabet, in either case: C is the 3rd
  // letter, u the 21st.
  EXPECT_EQ(ctrl('C'), 3);
  EXPECT_EQ(ctrl('u'), 21);
}

TEST(Keys, EveryPrintableCharacterIsTypedByAMainBlockKey) {
  for (int c = ' '; c <= '~'; ++c) {
    SCOPED_TRACE(c);
    // Starts out true so that the check also fails if keyTyping leaves shift unwritten for an
    // unshifted character such as 'a'.
    bool shift = true;
    const Key* key = keyTyping(static_cast<char>(c), shift);
    // ASSERT rather than EXPECT, since the next lines dereference key.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->place, Place::main);
    // The way back: for 'A' the lookup gives the A key with shift set, and the event built from
    // both must carry 'A' again, not 'a'.
    const console::KeyEventRecord event = keyDown(*key, shift ? uint32_t{console::kShiftPressed} : 0u);
    EXPECT_EQ(event.asciiChar, c);
  }
  // 0x1F and 0x7F lie directly outside the range ' ' to '~'. Besides returning nullptr, the failed
  // lookups must leave shift false.
  bool shift = true;
  EXPECT_EQ(keyTyping('\x1f', shift), nullptr);
  EXPECT_EQ(keyTyping('\x7f', shift), nullptr);
  EXPECT_FALSE(shift);
  // The keypad's characters come from the main block.
  EXPECT_EQ(keyTyping('*', shift)->virtualKey, '8');
  // '*' is Shift+8 on the main block, so the lookup has to turn shift back on.
  EXPECT_TRUE(shift);
  EXPECT_EQ(keyTyping('7', shift)->virtualKey, '7');
}

TEST(Keys, KeyDownReportsTheCharacterAndTheEnhancedFlag) {
  const console::KeyEventRecord up = keyDown(kUp, console::kLeftCtrlPressed);
  EXPECT_TRUE(up.keyDown);
  EXPECT_EQ(up.repeatCount, 1);
  EXPECT_EQ(up.virtualKeyCode, 0x26);
  EXPECT_EQ(up.virtualScanCode, 72);
  EXPECT_EQ(up.asciiChar, 0);
  // keyDown adds the enhanced flag from the key itself; the caller passes modifiers only.
  EXPECT_EQ(up.controlKeyState, console::kLeftCtrlPressed | console::kEnhancedKey);
  // The key's own ch is 'A', yet without Shift the event carries the lower-case letter.
  EXPECT_EQ(keyDown(kA).asciiChar, 'a');
  EXPECT_EQ(keyDown(kA, console::kShiftPressed).asciiChar, 'A');
  // With three arguments the caller names the character, here 1 for Ctrl+A, and the modifier state
  // comes last.
  EXPECT_EQ(keyDown(kA, ctrl('A'), console::kLeftCtrlPressed).asciiChar, 1);
  EXPECT_EQ(keyDown(kA).controlKeyState, 0u);
}

TEST(Keys, KeyTextsAsTypedKeys) {
  // The prefix byte of an extended key. It changes what follows: "H" alone is a character, but
  // behind the prefix it is Up, as 'H' is 72, Up's extended code.
  const Text ext = Text(1, static_cast<char>(255));
  const struct {
    Text text;
    TypedKey want;
  } cases[] = {
      {"", {KeyName::none}},
      {"\r", {KeyName::enter}},
      {"\x1b", {KeyName::escape}},
      {"\x08", {KeyName::backspace}},
      {"\t", {KeyName::tab}},
      {"\x03", {KeyName::ctrlC}},
      {"\x07", {KeyName::ctrlG}},
      {"\x15", {KeyName::ctrlU}},
      {"a", {KeyName::character, 'a'}},
      {"H", {KeyName::character, 'H'}},
      {"\n", {KeyName::character, '\n'}},
      {"\x7f", {KeyName::character, 0x7F}},
      {Text(1, '\0'), {KeyName::character, 0}},
      {Text(1, static_cast<char>(255)), {KeyName::character, 255}},
      {ext + "H", {KeyName::up}},
      {ext + "P", {KeyName::down}},
      {ext + "K", {KeyName::left}},
      {ext + "M", {KeyName::right}},
      {ext + "G", {KeyName::home}},
      {ext + "O", {KeyName::end}},
      {ext + "I", {KeyName::pageUp}},
      {ext + "Q", {KeyName::pageDown}},
      {ext + "S", {KeyName::del}},
      {ext + "k", {KeyName::close}},
      {ext + ";", {KeyName::other}},         // F1
      {ext + "\x8d", {KeyName::other}},      // Ctrl+Up
      {ext + "\r", {KeyName::other}},        // an extended code that is a character's
      {"ab", {KeyName::other}},
      {ext + "HH", {KeyName::other}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyFromText(c.text), c.want) << "text of " << c.text.size() << " bytes: " << c.want;
    // Several texts above share the name other, so no single text could be expected back from it;
    // none is left out of the way back too.
    if (c.want.name != KeyName::other && c.want.name != KeyName::none) {
      EXPECT_EQ(textOf(c.want), c.text) << c.want;
    }
  }
}

TEST(Keys, PrintableCharacters) {
  EXPECT_TRUE(keyFromText("a").printable());
  EXPECT_TRUE(keyFromText(" ").printable());
  // Bytes above 0x7F count as printable. Where char is signed 0x82 is negative, so the test for it
  // has to work on the unsigned value.
  EXPECT_TRUE(keyFromText("\x82").printable());
  EXPECT_FALSE(keyFromText("\x01").printable());
  EXPECT_FALSE(keyFromText("\x7f").printable());
  EXPECT_FALSE(keyFromText("\t").printable());
  EXPECT_FALSE(keyFromText(Text{static_cast<char>(255), 'H'}).printable());
}

}  // namespace
}  // namespace keys

// The key codes of the whole table as the key polling reads them.
namespace console {
namespace {

// The US-layout virtual key of every set-1 scan code 0..88; the keypad rows carry the
// navigation keys of NumLock off.
constexpr uint16_t kVkOfScan[89] = {
    0x00, 0x1B, '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  '0',  0xBD, 0xBB, 0x08,  // 0-14
    0x09, 'Q',  'W',  'E',  'R',  'T',  'Y',  'U',  'I',  'O',  'P',  0xDB, 0xDD, 0x0D,        // 15-28
    0x11, 'A',  'S',  'D',  'F',  'G',  'H',  'J',  'K',  'L',  0xBA, 0xDE, 0xC0,              // 29-41
    0x10, 0xDC, 'Z',  'X',  'C',  'V',  'B',  'N',  'M',  0xBC, 0xBE, 0xBF, 0x10,              // 42-54
    0x6A, 0x12, 0x20, 0x14, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,        // 55-68
    0x90, 0x91, 0x24, 0x26, 0x21, 0x6D, 0x25, 0x0C, 0x27, 0x6B, 0x23, 0x28, 0x22, 0x2D, 0x2E,  // 69-83
    0x00, 0x00, 0xE2, 0x7A, 0x7B,                                                              // 84-88
};

// The values index kColState and the want arrays of the enhanced rows, so the order none, Shift,
// Ctrl, Alt must stay the same in all three.
enum Col { kColNone, kColShift, kColCtrl, kColAlt };
constexpr uint32_t kColState[4] = {0, kShiftPressed, kLeftCtrlPressed, kLeftAltPressed};

// The extended codes the scan-code table gives, per column, as (scan, extended code).
std::map<std::pair<int, int>, int> scanTableExtended() {
  // A missing entry means that the key gives no extended code in that column; the test then
  // expects its character or kNoKey.
  std::map<std::pair<int, int>, int> e;
  // F3, at i = 2, has scan code 61 and gives 61 plain, 86 with Shift, 96 with Ctrl and 106 with
  // Alt.
  for (int i = 0; i < 10; ++i) {  // F1..F10
    e[{59 + i, kColNone}] = 59 + i;
    e[{59 + i, kColShift}] = 84 + i;
    e[{59 + i, kColCtrl}] = 94 + i;
    e[{59 + i, kColAlt}] = 104 + i;
  }
  const int keypad[] = {71, 72, 73, 75, 76, 77, 79, 80, 81, 82, 83};
  // Pairs with keypad by index: scan code 72 gives 141 with Ctrl. Shift gets no entry, so for 72,
  // whose virtual key has no character, kNoKey is expected there.
  const int keypadCtrl[] = {119, 141, 132, 115, 143, 116, 117, 145, 118, 146, 147};
  for (int i = 0; i < 11; ++i) {
    e[{keypad[i], kColNone}] = keypad[i];
    e[{keypad[i], kColCtrl}] = keypadCtrl[i];
  }
  const int f11[4] = {133, 135, 137, 139};
  // c is the column: F11 gives 133, 135, 137 and 139, and F12 one more each time.
  for (int c = 0; c < 4; ++c) {
    e[{87, c}] = f11[c];
    e[{88, c}] = f11[c] + 1;
  }
  e[{15, kColShift}] = 15;
  e[{3, kColCtrl}] = 3;
  e[{15, kColCtrl}] = 148;
  e[{1, kColAlt}] = 1;
  const int digitRow[] = {120, 121, 122, 123, 124, 125, 130, 131, 128, 129, 130, 131};
  for (int i = 0; i < 12; ++i) e[{2 + i, kColAlt}] = digitRow[i];
  e[{14, kColAlt}] = 224;
  e[{15, kColAlt}] = 15;
  // With Alt these keys give their own scan code, so Alt+Q is 16. The three loops pass over 29, 42
  // and 43, which therefore fall back to the key's character, if it has one.
  for (int scan = 16; scan <= 28; ++scan) e[{scan, kColAlt}] = scan;  // Q..] and Enter
  for (int scan = 30; scan <= 41; ++scan) e[{scan, kColAlt}] = scan;  // A..`
  for (int scan = 44; scan <= 53; ++scan) e[{scan, kColAlt}] = scan;  // Z../
  e[{76, kColAlt}] = 76;
  return e;
}

TEST(TranslateKey, EveryScanCodeRowInEveryColumn) {
  ConsoleModel model;
  const auto extended = scanTableExtended();
  for (int scan = 0; scan <= 88; ++scan) {
    const uint16_t vk = kVkOfScan[scan];
    // The character the key brings: its unshifted character, 0 for keys without one.
    const uint8_t ch = static_cast<uint8_t>(model.mapVirtualKeyA(vk, kMapVkToChar));
    for (int col = 0; col < 4; ++col) {
      const auto it = extended.find({scan, col});
      // The table goes first, because a key can have both: scan code 3 brings '2', but with Ctrl
      // it must give extended code 3. Scan code 30 has an entry for Alt alone, so the other
      // columns expect the 'A' passed in, unchanged by Shift or Ctrl.
      const KeyCode want = it != extended.end() ? extendedKey(it->second) : ch != 0 ? ch : kNoKey;
      EXPECT_EQ(translateKey(ch, static_cast<uint16_t>(scan), vk, kColState[col], model), want)
          << "scan " << scan << " column " << col;
    }
  }
}

TEST(TranslateKey, EveryEnhancedKeyInEveryColumn) {
  struct Row {
    uint16_t scan;
    uint16_t vk;
    // One code per column, in the order of Col.
    KeyCode want[4];
  };
  const Row rows[] = {
      {28, 0x0D, {13, 13, 10, extendedKey(166)}},
      {53, 0x6F, {47, 63, extendedKey(149), extendedKey(164)}},
      {71, 0x24, {extendedKey(71), extendedKey(71), extendedKey(119), extendedKey(151)}},
      {72, 0x26, {extendedKey(72), extendedKey(72), extendedKey(141), extendedKey(152)}},
      {73, 0x21, {extendedKey(73), extendedKey(73), extendedKey(132), extendedKey(153)}},
      {75, 0x25, {extendedKey(75), extendedKey(75), extendedKey(115), extendedKey(155)}},
      {77, 0x27, {extendedKey(77), extendedKey(77), extendedKey(116), extendedKey(157)}},
      {79, 0x23, {extendedKey(79), extendedKey(79), extendedKey(117), extendedKey(159)}},
      {80, 0x28, {extendedKey(80), extendedKey(80), extendedKey(145), extendedKey(160)}},
      {81, 0x22, {extendedKey(81), extendedKey(81), extendedKey(118), extendedKey(161)}},
      {82, 0x2D, {extendedKey(82), extendedKey(82), extendedKey(146), extendedKey(162)}},
      {83, 0x2E, {extendedKey(83), extendedKey(83), extendedKey(147), extendedKey(163)}},
      // Enhanced keys outside the table: right Ctrl, right Alt, Num Lock.
      {29, 0x11, {kNoKey, kNoKey, kNoKey, kNoKey}},
      {56, 0x12, {kNoKey, kNoKey, kNoKey, kNoKey}},
      {69, 0x90, {kNoKey, kNoKey, kNoKey, kNoKey}},
  };
  ConsoleModel model;
  for (const Row& row : rows) {
    for (int col = 0; col < 4; ++col) {
      // The event's character is passed as 0, so the 13, 10, 47 and 63 expected for Enter and '/'
      // cannot come from it. The enhanced flag matters too: Shift+Up gives extended code 72 here,
      // but kNoKey in the test above.
      EXPECT_EQ(translateKey(0, row.scan, row.vk, kEnhancedKey | kColState[col], model), row.want[col])
          << "scan " << row.scan << " column " << col;
    }
  }
}

// The answers of MapVirtualKey that the console model and the VT provider give.
TEST(ConsoleModelTest, MapVirtualKeyGivesTheUsLayout) {
  struct Case {
    uint32_t vk;
    uint32_t ch;
    uint32_t scan;
  };
  // Left and right variants differ by virtual key: 0x10 gives scan code 42, 0xA1 gives 54. The
  // last row, 0xFF, expects 0 for both answers.
  const std::vector<Case> cases = {
      {'A', 'A', 30},  {'Z', 'Z', 44},     {'1', '1', 2},      {'0', '0', 11},     {0x1B, 0x1B, 1},
      {0x0D, 0x0D, 28}, {0x08, 0x08, 14},  {0x09, 0x09, 15},   {0x20, ' ', 57},    {0x26, 0, 72},
      {0x28, 0, 80},   {0x25, 0, 75},      {0x27, 0, 77},      {0x24, 0, 71},      {0x2E, 0, 83},
      {0x70, 0, 59},   {0x79, 0, 68},      {0x7B, 0, 88},      {0x10, 0, 42},      {0xA1, 0, 54},
      {0x11, 0, 29},   {0x12, 0, 56},      {0x60, '0', 82},    {0x68, '8', 72},    {0x6F, '/', 53},
      {0xBD, '-', 12}, {0xDE, '\'', 40},   {0xC0, '`', 41},    {0xE2, '\\', 86},   {0xFF, 0, 0},
  };
  ConsoleModel m;
  for (const Case& c : cases) {
    // Map type 2 asks for the character of a virtual key, type 0 for its scan code.
    EXPECT_EQ(m.mapVirtualKeyA(c.vk, 2), c.ch) << c.vk;
    EXPECT_EQ(m.mapVirtualKeyA(c.vk, 0), c.scan) << c.vk;
  }
  // Type 1 asks the other way, from scan code to virtual key; the model answers 0 here.
  EXPECT_EQ(m.mapVirtualKeyA('A', 1), 0u);
}

}  // namespace
}  // namespace console
