/*
 * Checks that byte strings as a terminal sends them come out of the decoder as the expected key
 * events. Table cases pass through checkTable and decodeAll, which give each case a fresh decoder,
 * feed it the bytes, let the wait pass, and reduce the queued events to Key values for comparison.
 * Tests about state that outlives one feed (split sequences, a late rest after Escape, an awaited
 * cursor report, the erase byte) drive a decoder by hand, where the order of feed, timeout and
 * take is the thing under test. One test carries the events on through ConsoleModel and Keyboard
 * to the names a menu reads.
 */
#include "vt_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_model.h"
#include "keyboard.h"
#include "keys.h"

namespace console {
namespace {

// The fields of a key event that tell one key from another, in an aggregate so that the tables can
// write {vk, scan, ch, state}. The order of the fields matters: the tables fill them by position.
struct Key {
  uint16_t vk;
  uint16_t scan;
  uint8_t ch;
  uint32_t state;
  // The default lets an entry leave the code point out, and the comparison then demands 0. That is
  // how ill-formed bytes ('?' with no code point) are told from a real character that code page
  // 437 lacks ('?' with one).
  uint32_t unicode = 0;
};

// Compares all five fields, so a stray modifier bit or a missing code point fails a case even when
// the virtual key is right.
bool operator==(const Key& a, const Key& b) {
  return a.vk == b.vk && a.scan == b.scan && a.ch == b.ch && a.state == b.state && a.unicode == b.unicode;
}

// Lets a failed expectation print readable keys. The character goes out as a number because
// control characters such as 0x1B would garble the output, and the stream is set back to decimal
// because std::hex stays in force for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Key& k) {
  return os << "{vk 0x" << std::hex << k.vk << std::dec << ", scan " << k.scan << ", ch " << int(k.ch)
            << ", state 0x" << std::hex << k.state << ", unicode 0x" << k.unicode << std::dec << "}";
}

// Leaves out keyDown and repeatCount, which Key has no place for; decodeAllFrom checks them on the
// record itself.
Key keyOf(const KeyEventRecord& e) {
  return {e.virtualKeyCode, e.virtualScanCode, e.asciiChar, e.controlKeyState, e.unicodeChar};
}

struct Case {
  const char* name;
  // A std::string and not a char pointer, so that a case can hold a NUL byte: Ctrl+Space is
  // std::string(1, '\0'), where a plain literal would end at once and feed nothing.
  std::string bytes;
  // The whole expected output in order; an empty list says that the bytes must be swallowed
  // without making a key.
  std::vector<Key> keys;
};

/// Feeds the bytes to decoder in one piece, lets the escape wait pass, and returns the key
/// events.
std::vector<Key> decodeAllFrom(VtInputDecoder& decoder, const std::string& bytes, bool withTimeout = true) {
  decoder.feed(bytes);
  // With nothing pending this changes nothing, so complete sequences can share the path with cut
  // ones. Passing false leaves a partial key waiting inside the decoder, and the returned list
  // then shows only what was decided without the wait.
  if (withTimeout) decoder.timeout();
  std::vector<Key> keys;
  InputRecord r;
  while (decoder.take(r)) {
    EXPECT_EQ(r.eventType, kKeyEvent);
    EXPECT_TRUE(r.keyEvent.keyDown);
    EXPECT_EQ(r.keyEvent.repeatCount, 1);
    keys.push_back(keyOf(r.keyEvent));
  }
  return keys;
}

std::vector<Key> decodeAll(const std::string& bytes, bool withTimeout = true) {
  VtInputDecoder decoder;
  return decodeAllFrom(decoder, bytes, withTimeout);
}

void checkTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Compares whole vectors, so an extra or missing event fails as well as a wrong one. EXPECT
    // lets the remaining cases run after a failure, and the name tells which one failed.
    EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.name;
  }
}

// Control-key states of the tables: enhanced key, Shift, Alt, Ctrl.
constexpr uint32_t E = kEnhancedKey, S = kShiftPressed, A = kLeftAltPressed, C = kLeftCtrlPressed;

/// The event of key with character ch and control-key state.
Key k(const keys::Key& key, uint8_t ch, uint32_t state) { return {key.virtualKey, key.scanCode, ch, state}; }

// The second parameter is 1 plus the modifier bits: in 1;6 the bits are 5, Shift 1 + Ctrl 4, and
// in 1;4 they are 3, Shift 1 + Alt 2. The doubled ESC reaches Alt another way: the first one is
// counted as a prefix, the rest decodes as a plain Up, and decodeOne then adds the Alt bit.
TEST(VtInputDecoder, ArrowsInBothCursorModesWithModifiers) {
  checkTable({
      {"up", "\x1b[A", {k(keys::kUp, 0, E)}},
      {"down", "\x1b[B", {k(keys::kDown, 0, E)}},
      {"right", "\x1b[C", {k(keys::kRight, 0, E)}},
      {"left", "\x1b[D", {k(keys::kLeft, 0, E)}},
      {"ss3 up", "\x1bOA", {k(keys::kUp, 0, E)}},
      {"ss3 down", "\x1bOB", {k(keys::kDown, 0, E)}},
      {"ss3 right", "\x1bOC", {k(keys::kRight, 0, E)}},
      {"ss3 left", "\x1bOD", {k(keys::kLeft, 0, E)}},
      {"shift up", "\x1b[1;2A", {k(keys::kUp, 0, E | S)}},
      {"alt up", "\x1b[1;3A", {k(keys::kUp, 0, E | A)}},
      {"shift alt left", "\x1b[1;4D", {k(keys::kLeft, 0, E | S | A)}},
      {"ctrl down", "\x1b[1;5B", {k(keys::kDown, 0, E | C)}},
      {"ctrl shift up", "\x1b[1;6A", {k(keys::kUp, 0, E | C | S)}},
      {"alt ctrl up", "\x1b[1;7A", {k(keys::kUp, 0, E | C | A)}},
      {"all three right", "\x1b[1;8C", {k(keys::kRight, 0, E | C | A | S)}},
      {"esc-prefixed up is alt up", "\x1b\x1b[A", {k(keys::kUp, 0, E | A)}},
  });
}

// Home and End have several spellings that must meet in one key. The letter finals and the ~ codes
// run through different branches of decodeCsi, yet both take the modifiers from the second
// parameter, so 1;2H and 5;2~ both carry Shift.
TEST(VtInputDecoder, EditingKeys) {
  checkTable({
      {"home tmux", "\x1b[1~", {k(keys::kHome, 0, E)}},
      {"home xterm", "\x1b[H", {k(keys::kHome, 0, E)}},
      {"home ss3", "\x1bOH", {k(keys::kHome, 0, E)}},
      {"home rxvt", "\x1b[7~", {k(keys::kHome, 0, E)}},
      {"end tmux", "\x1b[4~", {k(keys::kEnd, 0, E)}},
      {"end xterm", "\x1b[F", {k(keys::kEnd, 0, E)}},
      {"end ss3", "\x1bOF", {k(keys::kEnd, 0, E)}},
      {"end rxvt", "\x1b[8~", {k(keys::kEnd, 0, E)}},
      {"insert", "\x1b[2~", {k(keys::kInsert, 0, E)}},
      {"delete", "\x1b[3~", {k(keys::kDelete, 0, E)}},
      {"page up", "\x1b[5~", {k(keys::kPageUp, 0, E)}},
      {"page down", "\x1b[6~", {k(keys::kPageDown, 0, E)}},
      {"shift home", "\x1b[1;2H", {k(keys::kHome, 0, E | S)}},
      {"alt home", "\x1b[1;3H", {k(keys::kHome, 0, E | A)}},
      {"ctrl end", "\x1b[1;5F", {k(keys::kEnd, 0, E | C)}},
      {"shift page up", "\x1b[5;2~", {k(keys::kPageUp, 0, E | S)}},
      {"ctrl delete", "\x1b[3;5~", {k(keys::kDelete, 0, E | C)}},
      {"shift insert", "\x1b[2;2~", {k(keys::kInsert, 0, E | S)}},
      {"ctrl page down", "\x1b[6;5~", {k(keys::kPageDown, 0, E | C)}},
  });
}

// The ~ codes skip 16 and 22, so the decoder subtracts a different offset per range: 15 - 10 is
// F5, 17 - 11 is F6, 21 - 11 is F10 and 23 - 12 is F11. The cases on both sides of the gaps catch
// a shifted offset. With no cursor report awaited, 1;2R has to stay Shift+F3.
TEST(VtInputDecoder, FunctionKeys) {
  checkTable({
      {"f1", "\x1bOP", {k(keys::kF1, 0, 0)}},
      {"f2", "\x1bOQ", {k(keys::kF2, 0, 0)}},
      {"f3", "\x1bOR", {k(keys::kF3, 0, 0)}},
      {"f4", "\x1bOS", {k(keys::kF4, 0, 0)}},
      {"f1 old", "\x1b[11~", {k(keys::kF1, 0, 0)}},
      {"f4 old", "\x1b[14~", {k(keys::kF4, 0, 0)}},
      {"f1 linux", "\x1b[[A", {k(keys::kF1, 0, 0)}},
      {"f5 linux", "\x1b[[E", {k(keys::kF5, 0, 0)}},
      {"f5", "\x1b[15~", {k(keys::kF5, 0, 0)}},
      {"f6", "\x1b[17~", {k(keys::kF6, 0, 0)}},
      {"f7", "\x1b[18~", {k(keys::kF7, 0, 0)}},
      {"f8", "\x1b[19~", {k(keys::kF8, 0, 0)}},
      {"f9", "\x1b[20~", {k(keys::kF9, 0, 0)}},
      {"f10", "\x1b[21~", {k(keys::kF10, 0, 0)}},
      {"f11", "\x1b[23~", {k(keys::kF11, 0, 0)}},
      {"f12", "\x1b[24~", {k(keys::kF12, 0, 0)}},
      {"shift f1", "\x1b[1;2P", {k(keys::kF1, 0, S)}},
      {"ctrl f1", "\x1b[1;5P", {k(keys::kF1, 0, C)}},
      {"alt f1", "\x1b[1;3P", {k(keys::kF1, 0, A)}},
      {"shift f3 is no position report", "\x1b[1;2R", {k(keys::kF3, 0, S)}},
      {"ctrl f3", "\x1b[1;5R", {k(keys::kF3, 0, C)}},
      {"shift f4", "\x1b[1;2S", {k(keys::kF4, 0, S)}},
      {"shift f5", "\x1b[15;2~", {k(keys::kF5, 0, S)}},
      {"shift f11", "\x1b[23;2~", {k(keys::kF11, 0, S)}},
      {"alt f12", "\x1b[24;3~", {k(keys::kF12, 0, A)}},
      {"ctrl f12", "\x1b[24;5~", {k(keys::kF12, 0, C)}},
  });
}

// Runs with the default erase byte 0x7F, which is why 0x7F is Backspace without Ctrl while 0x08 is
// Backspace with it. Enter and Ctrl+Enter share a virtual key and differ in character and state.
// The last case shows that a sequence ends at its final byte and leaves the following b to be a
// key of its own.
TEST(VtInputDecoder, SingleBytes) {
  checkTable({
      {"enter", "\r", {k(keys::kEnter, keys::kEnter.ch, 0)}},
      {"ctrl enter", "\n", {k(keys::kEnter, keys::ctrl('J'), C)}},
      {"tab", "\t", {k(keys::kTab, keys::kTab.ch, 0)}},
      {"shift tab", "\x1b[Z", {k(keys::kTab, keys::kTab.ch, S)}},
      {"backspace", "\x7f", {k(keys::kBackspace, keys::kBackspace.ch, 0)}},
      {"ctrl h", "\x08", {k(keys::kBackspace, keys::kBackspace.ch, C)}},
      {"ctrl space", std::string(1, '\0'), {k(keys::kDigit2, 0, C)}},
      {"ctrl a", "\x01", {k(keys::kA, keys::ctrl('A'), C)}},
      {"ctrl s", "\x13", {k(keys::kS, keys::ctrl('S'), C)}},
      {"ctrl z", "\x1a", {k(keys::kZ, keys::ctrl('Z'), C)}},
      {"ctrl c with the interrupt character off", "\x03", {k(keys::kC, keys::ctrl('C'), C)}},
      {"ctrl g", "\x07", {k(keys::kG, keys::ctrl('G'), C)}},
      {"ctrl u", "\x15", {k(keys::kU, keys::ctrl('U'), C)}},
      {"ctrl backslash", "\x1c", {k(keys::kBackslash, keys::ctrl('\\'), C)}},
      {"space", " ", {k(keys::kSpace, ' ', 0)}},
      {"a", "a", {k(keys::kA, 'a', 0)}},
      {"A", "A", {k(keys::kA, 'A', S)}},
      {"z", "z", {k(keys::kZ, 'z', 0)}},
      {"1", "1", {k(keys::kDigit1, '1', 0)}},
      {"0", "0", {k(keys::kDigit0, '0', 0)}},
      {"!", "!", {k(keys::kDigit1, '!', S)}},
      {"minus", "-", {k(keys::kMinus, '-', 0)}},
      {"underscore", "_", {k(keys::kMinus, '_', S)}},
      {"slash", "/", {k(keys::kSlash, '/', 0)}},
      {"question", "?", {k(keys::kSlash, '?', S)}},
      {"backslash", "\\", {k(keys::kBackslash, '\\', 0)}},
      {"tilde", "~", {k(keys::kBackquote, '~', S)}},
      {"quote", "'", {k(keys::kQuote, '\'', 0)}},
      {"keypad 5 application", "\x1bOu", {k(keys::kNumpad5, '5', 0)}},
      {"keypad enter application", "\x1bOM", {k(keys::kEnter, keys::kEnter.ch, E)}},
      {"keys in one read", "\x1b[Ab", {k(keys::kUp, 0, E), k(keys::kB, 'b', 0)}},
  });
}

// What a menu reads from the bytes of each key it names: the decoder's event, made a key text
// by the key polling and read by keyFromText; and as a typed key, which has the code point of
// a character beyond ASCII too.
TEST(VtInputDecoder, TheKeysAMenuNamesReachItByName) {
  const struct {
    std::string bytes;
    keys::TypedKey want;
  } cases[] = {
      {"\r", {keys::KeyName::enter}},        {"\x1b", {keys::KeyName::escape}},
      {"\x7f", {keys::KeyName::backspace}},  {"\x08", {keys::KeyName::backspace}},
      {"\t", {keys::KeyName::tab}},          {"\x03", {keys::KeyName::ctrlC}},
      {"\x07", {keys::KeyName::ctrlG}},      {"\x15", {keys::KeyName::ctrlU}},
      {"\x1b[A", {keys::KeyName::up}},       {"\x1bOB", {keys::KeyName::down}},
      {"\x1b[D", {keys::KeyName::left}},     {"\x1b[C", {keys::KeyName::right}},
      {"\x1b[1~", {keys::KeyName::home}},    {"\x1b[F", {keys::KeyName::end}},
      {"\x1b[5~", {keys::KeyName::pageUp}},  {"\x1b[6~", {keys::KeyName::pageDown}},
      {"\x1b[3~", {keys::KeyName::del}},     {"\x1bOP", {keys::KeyName::other}},
      {"q", {keys::KeyName::character, 'q'}}, {"Q", {keys::KeyName::character, 'Q'}},
      {"~", {keys::KeyName::character, '~'}}, {"\xc3\xa9", {keys::KeyName::character, 0x82, 0xE9}},
      {"\xd0\xb4", {keys::KeyName::character, '?', 0x434}},
      {"\xf0\x9f\x98\x80", {keys::KeyName::character, '?', 0x1F600}},
  };
  for (const auto& c : cases) {
    ConsoleModel model;
    Keyboard keyboard(model);
    VtInputDecoder decoder;
    decoder.feed(c.bytes);
    decoder.timeout();
    InputRecord r;
    while (decoder.take(r)) {
      model.pushInput(r);
      // The same event goes in twice because two reads follow, one by pollKey and one by
      // pollTypedKey. The closing pollKey expects an empty text, which shows that the two reads
      // used up both copies.
      model.pushInput(r);
    }
    const keys::TypedKey got = keys::keyFromText(keyboard.pollKey(ConsoleModel::kInputHandle));
    EXPECT_EQ(got.name, c.want.name) << keys::nameOf(got.name) << " for " << testing::PrintToString(c.bytes);
    // Only name and character are compared for the key text; the code point, such as 0x434 behind
    // a '?', is checked through pollTypedKey.
    EXPECT_EQ(got.ch, c.want.ch) << testing::PrintToString(c.bytes);
    EXPECT_EQ(keyboard.pollTypedKey(ConsoleModel::kInputHandle), c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(keyboard.pollKey(ConsoleModel::kInputHandle), "") << testing::PrintToString(c.bytes);
  }
}

TEST(VtInputDecoder, EraseCharacterIsBackspace) {
  VtInputDecoder decoder;
  // singleByte compares with the erase byte before its switch, so 0x08 loses the Ctrl it would
  // otherwise have. 0x7F is no longer the erase byte but still reaches Backspace through its own
  // case, so both bytes must give the same plain key.
  decoder.setEraseByte(keys::ctrl('H'));
  decoder.feed("\x08\x7f");
  InputRecord r;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(decoder.take(r));
    EXPECT_EQ(r.keyEvent.virtualKeyCode, keys::kBackspace.virtualKey);
    EXPECT_EQ(r.keyEvent.asciiChar, keys::kBackspace.ch);
    EXPECT_EQ(r.keyEvent.controlKeyState, 0u);
  }
}

// Some literals are split, as in "\x1b" "a", because a hex escape would take the a as one more
// digit. ESC O and ESC [ may each begin a longer sequence, so they become Alt+O and Alt+[ only
// once the wait has passed. Two ESCs alone give one Escape with Alt, not two Escapes.
TEST(VtInputDecoder, EscapePrefixAddsAlt) {
  checkTable({
      {"alt a", "\x1b" "a", {k(keys::kA, 'a', A)}},
      {"alt A", "\x1b" "A", {k(keys::kA, 'A', S | A)}},
      {"alt z", "\x1bz", {k(keys::kZ, 'z', A)}},
      {"alt enter", "\x1b\r", {k(keys::kEnter, keys::kEnter.ch, A)}},
      {"alt backspace", "\x1b\x7f", {k(keys::kBackspace, keys::kBackspace.ch, A)}},
      {"alt escape", "\x1b\x1b", {k(keys::kEscape, keys::kEscape.ch, A)}},
      {"alt ctrl a", "\x1b\x01", {k(keys::kA, keys::ctrl('A'), C | A)}},
      {"alt O after the wait", "\x1bO", {k(keys::kO, 'O', S | A)}},
      {"alt [ after the wait", "\x1b[", {k(keys::kLeftBracket, '[', A)}},
  });
}

TEST(VtInputDecoder, LongRunsOfEscapeBytesDecodeWithoutDeepRecursion) {
  // Escape bytes before a key each add Alt to that one key; a pasted run of a million
  // of them is one key, decoded without a call per byte.
  const std::string run(1000000, '\x1b');
  EXPECT_EQ(decodeAll(run + "a"), (std::vector<Key>{k(keys::kA, 'a', A)}));
  EXPECT_EQ(decodeAll(run + "[A"), (std::vector<Key>{k(keys::kUp, 0, E | A)}));
  EXPECT_EQ(decodeAll(run), (std::vector<Key>{k(keys::kEscape, keys::kEscape.ch, A)}));
  // Without the wait even a million ESCs decide nothing, since the next byte could still make them
  // the prefix of another key.
  EXPECT_TRUE(decodeAll(run, false).empty());
  checkTable({
      {"alt alt a", "\x1b\x1b" "a", {k(keys::kA, 'a', A)}},
      {"three escapes", "\x1b\x1b\x1b", {k(keys::kEscape, keys::kEscape.ch, A)}},
  });
}

TEST(VtInputDecoder, LoneEscapeWaitsForTheTimeout) {
  VtInputDecoder decoder;
  InputRecord r;
  decoder.feed("\x1b");
  EXPECT_FALSE(decoder.take(r));
  EXPECT_TRUE(decoder.hasPartial());
  decoder.timeout();
  ASSERT_TRUE(decoder.take(r));
  EXPECT_EQ(r.keyEvent.virtualKeyCode, keys::kEscape.virtualKey);
  EXPECT_EQ(r.keyEvent.virtualScanCode, keys::kEscape.scanCode);
  EXPECT_EQ(r.keyEvent.asciiChar, keys::kEscape.ch);
  EXPECT_EQ(r.keyEvent.controlKeyState, 0u);
  EXPECT_FALSE(decoder.hasPartial());
  // Two Escapes, each followed by the wait.
  decoder.feed("\x1b");
  // The wait between them keeps these from being read as ESC ESC, which would be one Escape with
  // Alt. The first ESC has already left the pending bytes when the second arrives, and a second
  // ESC cannot be the rest of a split sequence, as that starts with [ or O.
  decoder.timeout();
  decoder.feed("\x1b");
  decoder.timeout();
  EXPECT_TRUE(decoder.take(r));
  EXPECT_TRUE(decoder.take(r));
  EXPECT_EQ(r.keyEvent.controlKeyState, 0u);
  EXPECT_FALSE(decoder.take(r));
}

TEST(VtInputDecoder, SequencesSplitAcrossFeeds) {
  const std::vector<Case> cases = {
      {"up", "\x1b[A", {k(keys::kUp, 0, E)}},
      {"ctrl up", "\x1b[1;5A", {k(keys::kUp, 0, E | C)}},
      {"f12", "\x1b[24~", {k(keys::kF12, 0, 0)}},
      {"ss3 f1", "\x1bOP", {k(keys::kF1, 0, 0)}},
      {"alt up", "\x1b\x1b[A", {k(keys::kUp, 0, E | A)}},
      {"e acute", "\xc3\xa9", {{0, 0, 0x82, 0, 0xE9}}},
      {"box bar", "\xe2\x94\x82", {{0, 0, 0xB3, 0, 0x2502}}},
      {"cjk", "\xe6\x97\xa5", {{0, 0, '?', 0, 0x65E5}}},
      {"emoji", "\xf0\x9f\x98\x80", {{0, 0, '?', 0, 0x1F600}}},
  };
  for (const Case& c : cases) {
    // Tries every cut inside the sequence: ESC [ A is split after one byte and after two. The
    // timeout is never called, so the first piece must give no event and must be kept whole until
    // the second completes it.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      VtInputDecoder decoder;
      decoder.feed(c.bytes.substr(0, cut));
      InputRecord r;
      EXPECT_FALSE(decoder.take(r)) << c.name << " cut " << cut;
      decoder.feed(c.bytes.substr(cut));
      ASSERT_TRUE(decoder.take(r)) << c.name << " cut " << cut;
      EXPECT_EQ(keyOf(r.keyEvent), c.keys[0]) << c.name << " cut " << cut;
      EXPECT_FALSE(decoder.take(r));
      EXPECT_FALSE(decoder.hasPartial());
    }
  }
}

// Each case is dropped by a different rule or close to one: 10;10R is not on row 1, and 1;40R is,
// but 40 lies beyond the highest modifier value 16, so neither is F3. The ? makes the parameters
// private, 200 has no key among the ~ codes, and the cut sequence is thrown away whole when the
// wait passes.
TEST(VtInputDecoder, UnsolicitedPositionReportsAndUnknownSequencesAreSwallowed) {
  checkTable({
      {"position report", "\x1b[10;10R", {}},
      {"position report on row 1", "\x1b[1;40R", {}},
      {"report between keys", "a\x1b[25;1Rb", {k(keys::kA, 'a', 0), k(keys::kB, 'b', 0)}},
      {"private reply", "\x1b[?1;2c", {}},
      {"unknown tilde code", "\x1b[200~", {}},
      {"focus in", "\x1b[I", {}},
      {"cut sequence at the wait", "\x1b[1;", {}},
  });
}

// A UTF-8 character is its code point and its byte of code page 437, '?' where that has none;
// bytes that are no character are '?' without one.
TEST(VtInputDecoder, Utf8BecomesItsCodePointAndCodePage437) {
  // The ill-formed cases fix how many bytes one '?' uses up. 0xC0 cannot begin a valid character,
  // so 0xC0 0xAF gives two unknown keys, and in 0xC3 z the z survives because only the lead byte
  // is consumed. The last case shows that an ESC prefix adds Alt to a multibyte character without
  // touching its code point.
  checkTable({
      {"e acute", "\xc3\xa9", {{0, 0, 0x82, 0, 0xE9}}},
      {"u umlaut", "\xc3\xbc", {{0, 0, 0x81, 0, 0xFC}}},
      {"pound", "\xc2\xa3", {{0, 0, 0x9C, 0, 0xA3}}},
      {"full block", "\xe2\x96\x88", {{0, 0, 0xDB, 0, 0x2588}}},
      {"no-break space", "\xc2\xa0", {{0, 0, 0xFF, 0, 0xA0}}},
      {"euro unmapped", "\xe2\x82\xac", {{0, 0, '?', 0, 0x20AC}}},
      {"cyrillic unmapped", "\xd0\xb4", {{0, 0, '?', 0, 0x434}}},
      {"emoji unmapped", "\xf0\x9f\x98\x80", {{0, 0, '?', 0, 0x1F600}}},
      {"stray continuation", "\x80", {{0, 0, '?', 0}}},
      {"overlong", "\xc0\xaf", {{0, 0, '?', 0}, {0, 0, '?', 0}}},
      {"cut at the wait", "\xc3", {{0, 0, '?', 0}}},
      {"cut before ascii", "\xc3z", {{0, 0, '?', 0}, k(keys::kZ, 'z', 0)}},
      {"alt e acute", "\x1b\xc3\xa9", {{0, 0, 0x82, A, 0xE9}}},
  });
}

// While a reply is expected, 1;2R is a position; taking it ends the expectation, so the same bytes
// right after another reply are Shift+F3 again. CSI 5R has one parameter instead of two, and CSI
// ;R reads as 0;0, below the 1-based minimum, so neither is taken as the reply nor turned into F3.
TEST(VtInputDecoder, TheAwaitedCursorReportIsTakenAndKeysAroundItStay) {
  const struct {
    const char* name;
    std::vector<std::string> feeds;
    int row, column;  // 0: no reply taken
    std::vector<Key> keys;
  } cases[] = {
      {"reply alone", {"\x1b[10;20R"}, 10, 20, {}},
      {"reply that looks like Shift+F3", {"\x1b[1;2R"}, 1, 2, {}},
      {"keys before and after", {"a\x1b[A\x1b[5;1Rb"}, 5, 1, {k(keys::kA, 'a', 0), k(keys::kUp, 0, E), k(keys::kB, 'b', 0)}},
      {"only the first is the reply", {"\x1b[3;4R\x1b[1;2R"}, 3, 4, {k(keys::kF3, 0, S)}},
      {"reply split across reads", {"\x1b[1", "2;3", "4R"}, 12, 34, {}},
      {"not a reply", {"\x1b[5R\x1b[;R"}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    VtInputDecoder decoder;
    decoder.expectCursorReport();
    for (const std::string& feed : c.feeds) decoder.feed(feed);
    decoder.timeout();
    // Starting from 0 lets the cases without a reply also check that a false return leaves both
    // arguments untouched.
    int row = 0, column = 0;
    EXPECT_EQ(decoder.takeCursorReport(row, column), c.row != 0) << c.name;
    EXPECT_EQ(row, c.row) << c.name;
    EXPECT_EQ(column, c.column) << c.name;
    std::vector<Key> keys;
    InputRecord r;
    while (decoder.take(r)) {
      keys.push_back(keyOf(r.keyEvent));
    }
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

// After a timed-out Escape the decoder reads [ or O as if the ESC still stood before it, and drops
// what that makes. [1 first waits for more and is dropped as a cut sequence at the second wait. A
// lone [ or O is given back as a typed key at that point, without Alt, while x cannot start a rest
// and is a key at once.
TEST(VtInputDecoder, TheRestOfAKeySplitPastTheWaitIsSwallowed) {
  // Escape is decided by the wait; what follows the ESC of a split sequence comes later.
  const std::vector<Case> cases = {
      {"rest of Up", "[A", {}},
      {"rest of Ctrl+Up", "[1;5A", {}},
      {"rest of F1", "OP", {}},
      {"rest of F5 cut again", "[1", {}},
      {"a key, not a rest", "x", {k(keys::kX, 'x', 0)}},
      {"a lone bracket typed", "[", {k(keys::kLeftBracket, '[', 0)}},
      {"a lone O typed", "O", {k(keys::kO, 'O', S)}},
  };
  for (const Case& c : cases) {
    VtInputDecoder decoder;
    decoder.feed("\x1b");
    decoder.timeout();
    InputRecord r;
    ASSERT_TRUE(decoder.take(r));
    EXPECT_EQ(r.keyEvent.asciiChar, keys::kEscape.ch) << c.name;
    EXPECT_TRUE(decoder.restOfSplitKeyMayFollow()) << c.name;
    EXPECT_EQ(decodeAllFrom(decoder, c.bytes), c.keys) << c.name;
    // The doubt lasts for one decision only: whether the bytes were dropped or became a key, later
    // input must be read as new keys.
    EXPECT_FALSE(decoder.restOfSplitKeyMayFollow()) << c.name;
  }
  // The rest in two late pieces.
  VtInputDecoder decoder;
  decoder.feed("\x1b");
  decoder.timeout();
  InputRecord r;
  ASSERT_TRUE(decoder.take(r));
  // [2 could still grow, so it is held and the split state stays on. 4~ then completes [24~, which
  // would be F12 with its ESC, and all four bytes are dropped with no further timeout needed.
  decoder.feed("[2");
  decoder.feed("4~");
  EXPECT_FALSE(decoder.take(r));
  EXPECT_FALSE(decoder.hasPartial());
}

}  // namespace
}  // namespace console
