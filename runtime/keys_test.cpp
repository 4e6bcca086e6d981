#include "keys.h"

#include <gtest/gtest.h>

#include <string>

namespace keys {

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
    uint8_t ch;
    uint8_t extended;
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
  EXPECT_EQ(ctrl('C'), 3);
  EXPECT_EQ(ctrl('u'), 21);
}

TEST(Keys, EveryPrintableCharacterIsTypedByAMainBlockKey) {
  for (int c = ' '; c <= '~'; ++c) {
    SCOPED_TRACE(c);
    bool shift = true;
    const Key* key = keyTyping(static_cast<char>(c), shift);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->place, Place::main);
    const console::KeyEventRecord event = keyDown(*key, shift ? uint32_t{console::kShiftPressed} : 0u);
    EXPECT_EQ(event.asciiChar, c);
  }
  bool shift = true;
  EXPECT_EQ(keyTyping('\x1f', shift), nullptr);
  EXPECT_EQ(keyTyping('\x7f', shift), nullptr);
  EXPECT_FALSE(shift);
  // The keypad's characters come from the main block.
  EXPECT_EQ(keyTyping('*', shift)->virtualKey, '8');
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
  EXPECT_EQ(up.controlKeyState, console::kLeftCtrlPressed | console::kEnhancedKey);
  EXPECT_EQ(keyDown(kA).asciiChar, 'a');
  EXPECT_EQ(keyDown(kA, console::kShiftPressed).asciiChar, 'A');
  EXPECT_EQ(keyDown(kA, ctrl('A'), console::kLeftCtrlPressed).asciiChar, 1);
  EXPECT_EQ(keyDown(kA).controlKeyState, 0u);
}

TEST(Keys, KeyTextsAsTypedKeys) {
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
    if (c.want.name != KeyName::other && c.want.name != KeyName::none) {
      EXPECT_EQ(textOf(c.want), c.text) << c.want;
    }
  }
}

TEST(Keys, PrintableCharacters) {
  EXPECT_TRUE(keyFromText("a").printable());
  EXPECT_TRUE(keyFromText(" ").printable());
  EXPECT_TRUE(keyFromText("\x82").printable());
  EXPECT_FALSE(keyFromText("\x01").printable());
  EXPECT_FALSE(keyFromText("\x7f").printable());
  EXPECT_FALSE(keyFromText("\t").printable());
  EXPECT_FALSE(keyFromText(Text{static_cast<char>(255), 'H'}).printable());
}

}  // namespace
}  // namespace keys
