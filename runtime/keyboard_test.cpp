/*
 * Checks the key polling from the bottom up: translateKey on single events, KeyQueue on its own,
 * then a whole Keyboard fed by a ConsoleModel in place of a real console. The Keyboard tests push
 * events into the model, poll until nothing more comes, and compare the keys in order. The
 * typed-key and composition tables build a fresh model and Keyboard for each case, so no waiting
 * key or half-typed number passes from one to the next. The control handler is called through the
 * model or directly, once from a second thread, because it appends to the same queue.
 */
#include "keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "console_model.h"

namespace console {
namespace {

// The left-hand keys stand for Alt and Ctrl in the tables; the cases for the right-hand ones name
// their flags themselves.
constexpr uint32_t kAlt = kLeftAltPressed;
constexpr uint32_t kCtrl = kLeftCtrlPressed;
constexpr uint32_t kShift = kShiftPressed;
constexpr uint32_t kEnh = kEnhancedKey;

/// The key text of extended code e; and that of key with modifier.
Text ext(int e) { return Text{static_cast<char>(keys::kExtendedPrefix), static_cast<char>(e)}; }
Text ext(const keys::Key& key, keys::Modifier with = keys::kAlone) { return ext(key.extended(with)); }
/// The key code of key with modifier.
KeyCode code(const keys::Key& key, keys::Modifier with = keys::kAlone) { return extendedKey(key.extended(with)); }
/// The key text of character c.
Text chars(uint8_t c) { return Text(1, static_cast<char>(c)); }

// Unlike the fixture's push, this lets a test choose character, state and repeat count freely,
// even in combinations no keyboard sends. The code point keeps its default.
InputRecord keyRecord(bool down, const keys::Key& key, uint8_t ch, uint32_t state, uint16_t repeat = 1) {
  InputRecord record;
  record.eventType = kKeyEvent;
  record.keyEvent.keyDown = down;
  record.keyEvent.repeatCount = repeat;
  record.keyEvent.virtualKeyCode = key.virtualKey;
  record.keyEvent.virtualScanCode = key.scanCode;
  record.keyEvent.asciiChar = ch;
  record.keyEvent.controlKeyState = state;
  return record;
}

TEST(TranslateKey, KeysAsTheConsoleReportsThem) {
  struct Case {
    const char* name;
    const keys::Key& key;
    uint8_t ch;
    uint32_t state;
    KeyCode want;
  };
  // An event of no virtual key with a scan code beyond the keyboard's, and one of no key.
  constexpr keys::Key kNoSuchKey{0, 100, 0, 0, {}, keys::Place::main};
  // Scan code 0 is inside the table, but this event has no virtual key, so its character has to
  // come through as it is.
  constexpr keys::Key kNoKeyAtAll{0, 0, 0, 0, {}, keys::Place::main};
  const keys::Key& up = keys::kUp;
  // The pairs that look alike take different paths. "Up" has the enhanced flag and is found among
  // the grey keys, while "keypad 8, NumLock off" gives the same code through the scan code table.
  // With Shift the keypad key gives nothing, yet a flag above kEnhancedKey sends that same event
  // to the grey keys and yields Up. "Alt+a" and "Alt+Shift+A" both match the A key's character in
  // one case or the other, so they give one code.
  const Case cases[] = {
      {"Up", up, 0, kEnh, code(up)},
      {"Down", keys::kDown, 0, kEnh, code(keys::kDown)},
      {"Left", keys::kLeft, 0, kEnh, code(keys::kLeft)},
      {"Right", keys::kRight, 0, kEnh, code(keys::kRight)},
      {"Up with NumLock light", up, 0, kEnh | kNumLockOn, code(up)},
      {"Enter", keys::kEnter, keys::kEnter.ch, 0, keys::kEnter.ch},
      {"keypad Enter with its character", keys::kPadEnter, keys::kEnter.ch, kEnh, keys::kEnter.ch},
      {"Ctrl+Enter", keys::kEnter, keys::ctrl('J'), kCtrl, keys::ctrl('J')},
      {"Escape", keys::kEscape, keys::kEscape.ch, 0, keys::kEscape.ch},
      {"Escape without character", keys::kEscape, 0, 0, keys::kEscape.ch},
      {"Alt+Escape without character", keys::kEscape, 0, kAlt, code(keys::kEscape, keys::kWithAlt)},
      {"Shift+Up", up, 0, kEnh | kShift, code(up)},
      {"Ctrl+Up", up, 0, kEnh | kCtrl, code(up, keys::kWithCtrl)},
      {"Alt+Up", up, 0, kEnh | kAlt, code(up, keys::kWithAlt)},
      {"keypad 8, NumLock off", keys::kPadUp, 0, 0, code(up)},
      {"keypad 8, NumLock on", keys::kNumpad8, '8', kNumLockOn, '8'},
      {"keypad Up with Shift", keys::kPadUp, 0, kShift, kNoKey},
      {"Shift+Up with a flag above ENHANCED_KEY", keys::kPadUp, 0, 0x10000 | kShift, code(up)},
      {"F1", keys::kF1, 0, 0, code(keys::kF1)},
      {"Shift alone", keys::kShift, 0, kShift, kNoKey},
      {"right Shift alone", keys::kRightShift, 0, kShift, kNoKey},
      {"Ctrl alone", keys::kCtrl, 0, kCtrl, kNoKey},
      {"right Ctrl alone", keys::kCtrl, 0, kEnh | kRightCtrlPressed, kNoKey},
      {"Alt alone", keys::kAlt, 0, kAlt, kNoKey},
      {"a", keys::kA, 'a', 0, 'a'},
      {"Shift+A", keys::kA, 'A', kShift, 'A'},
      {"Ctrl+A", keys::kA, keys::ctrl('A'), kCtrl, keys::ctrl('A')},
      {"Alt+a", keys::kA, 'a', kAlt, code(keys::kA, keys::kWithAlt)},
      {"Alt+Shift+A", keys::kA, 'A', kAlt | kShift, code(keys::kA, keys::kWithAlt)},
      {"Alt with a character of another key", keys::kA, 'q', kAlt, 'q'},
      {"Tab", keys::kTab, keys::kTab.ch, 0, keys::kTab.ch},
      {"Shift+Tab", keys::kTab, keys::kTab.ch, kShift, code(keys::kTab, keys::kWithShift)},
      {"Alt+Backspace", keys::kBackspace, keys::kBackspace.ch, kAlt, code(keys::kBackspace, keys::kWithAlt)},
      {"Ctrl+Backspace", keys::kBackspace, keys::kDel, kCtrl, keys::kDel},
      {"Alt+F1 by right Alt", keys::kF1, 0, kRightAltPressed, code(keys::kF1, keys::kWithAlt)},
      {"Ctrl+F1 by right Ctrl", keys::kF1, 0, kRightCtrlPressed, code(keys::kF1, keys::kWithCtrl)},
      {"Alt wins over Ctrl and Shift", keys::kF1, 0, kAlt | kCtrl | kShift, code(keys::kF1, keys::kWithAlt)},
      {"Ctrl wins over Shift", keys::kF1, 0, kCtrl | kShift, code(keys::kF1, keys::kWithCtrl)},
      {"scan code above the table, character", kNoSuchKey, 'x', 0, 'x'},
      {"scan code above the table, no character", kNoSuchKey, 0, kAlt, kNoKey},
      {"a character without key", kNoKeyAtAll, 0x82, 0, 0x82},
  };
  // One model serves all cases, since translateKey keeps no state and asks it only for the
  // character of a virtual key.
  ConsoleModel model;
  for (const Case& c : cases) {
    EXPECT_EQ(translateKey(c.ch, c.key.scanCode, c.key.virtualKey, c.state, model), c.want) << c.name;
  }
}

// 600 keys go into a ring that holds 511, so the first 600 - 511 = 89 are lost and number 89 is
// the oldest left.
TEST(KeyQueue, KeepsOrderAndLosesTheOldestWhenFull) {
  KeyQueue queue;
  QueuedKey key;
  EXPECT_FALSE(queue.take(key));
  // The code point is 7 times the code, so a slot whose two fields came from different keys would
  // show.
  for (int i = 0; i < 600; ++i) queue.append(QueuedKey{static_cast<KeyCode>(i), static_cast<uint32_t>(i * 7)});
  for (int i = 89; i < 600; ++i) {
    ASSERT_TRUE(queue.take(key));
    ASSERT_EQ(key.code, i);
    ASSERT_EQ(key.codePoint, static_cast<uint32_t>(i * 7));
  }
  EXPECT_FALSE(queue.take(key));
  // The indexes wrap round and the queue still works.
  queue.append(code(keys::kUp));
  ASSERT_TRUE(queue.take(key));
  EXPECT_EQ(key.code, code(keys::kUp));
  EXPECT_EQ(key.codePoint, 0u);
  EXPECT_FALSE(queue.take(key));
}

class KeyboardTest : public ::testing::Test {
 protected:
  Text poll() { return keyboard.pollKey(model.getStdHandle(StdHandle::input)); }
  /// Key pressed and released, as the console reports it.
  void push(const keys::Key& key, uint32_t state = 0) {
    const KeyEventRecord k = keys::keyDown(key, state);
    model.pushKey(k.virtualKeyCode, k.virtualScanCode, k.asciiChar, k.controlKeyState);
  }
  // Stops at the first empty text. A key of character 0 would not end it, because its text has
  // length 1.
  std::vector<Text> pollAll() {
    std::vector<Text> keys;
    for (Text key = poll(); !key.empty(); key = poll()) keys.push_back(key);
    return keys;
  }

  // The model is declared before the keyboard that refers to it, so it is destroyed after it and
  // the Keyboard's destructor can still remove its handler there.
  ConsoleModel model;
  Keyboard keyboard{model};
};

TEST_F(KeyboardTest, NothingPendingGivesEmptyText) { EXPECT_EQ(poll(), ""); }

// A character beyond ASCII goes with its key: the key text as the code page spells it, the
// typed key with its code point too. One the code page has no byte for reaches the typed key
// alone; the first of the two events of a character beyond U+FFFF the key text alone.
TEST(KeyboardTypedKeys, CharactersCarryTheirCodePoint) {
  using keys::KeyName;
  using keys::TypedKey;
  constexpr uint16_t kVkPacket = 0xE7;  // a character the console was handed, not a key
  // The event type keeps InputRecord's default, which has to be kKeyEvent for drainInput to pass
  // the record on.
  auto typing = [](uint16_t vk, uint16_t scan, uint8_t ch, uint32_t cp, uint32_t state = 0) {
    InputRecord record;
    record.keyEvent = KeyEventRecord{true, 1, vk, scan, ch, state, cp};
    return record;
  };
  const InputRecord de = typing(keys::kL.virtualKey, keys::kL.scanCode, 0xA4, 0x434);  // a byte of code page 866
  // Each case lists the same events as seen by both kinds of reader. In two halves, the text
  // reader gets "?" for either event, but the typed reader skips the first and gets one '?' with
  // code point 0x1F600. Alt+e becomes an extended key, so its 0xE9 is dropped, and the next key
  // still brings its own code point.
  const struct Case {
    const char* name;
    std::vector<InputRecord> events;
    std::vector<Text> texts;
    std::vector<TypedKey> typed;
  } cases[] = {
      {"in the code page", {de}, {chars(0xA4)}, {{KeyName::character, 0xA4, 0x434}}},
      {"not in the code page",
       {typing(keys::kL.virtualKey, keys::kL.scanCode, 0, 0x434)},
       {},
       {{KeyName::character, 0, 0x434}}},
      {"ascii", {typing(keys::kA.virtualKey, keys::kA.scanCode, 'a', 'a')}, {"a"}, {{KeyName::character, 'a'}}},
      {"in two halves",
       {typing(kVkPacket, 0, '?', kFirstHalfOfCharacter), typing(kVkPacket, 0, '?', 0x1F600)},
       {"?", "?"},
       {{KeyName::character, '?', 0x1F600}}},
      {"an extended key has none",
       {typing(keys::kE.virtualKey, keys::kE.scanCode, 'e', 0xE9, kAlt), de},
       {ext(keys::kE, keys::kWithAlt), chars(0xA4)},
       {{KeyName::other}, {KeyName::character, 0xA4, 0x434}}},
  };
  for (const Case& c : cases) {
    ConsoleModel model;
    Keyboard texts(model);
    // The second Keyboard has its own queue, so the two ways of reading do not take keys from each
    // other.
    Keyboard typed(model);
    for (const InputRecord& r : c.events) model.pushInput(r);
    std::vector<Text> gotTexts;
    for (Text key = texts.pollKey(ConsoleModel::kInputHandle); !key.empty();) {
      gotTexts.push_back(key);
      key = texts.pollKey(ConsoleModel::kInputHandle);
    }
    EXPECT_EQ(gotTexts, c.texts) << c.name;
    // The first reader's drain has emptied the model, so the second needs the events again.
    for (const InputRecord& r : c.events) model.pushInput(r);
    std::vector<TypedKey> gotTyped;
    // KeyName::none ends the loop; a character without a byte has ch 0 but the name character, so
    // it does not.
    for (TypedKey key = typed.pollTypedKey(ConsoleModel::kInputHandle); key.name != KeyName::none;) {
      gotTyped.push_back(key);
      key = typed.pollTypedKey(ConsoleModel::kInputHandle);
    }
    EXPECT_EQ(gotTyped, c.typed) << c.name;
  }
}

TEST_F(KeyboardTest, KeysTypedBeforeTheFirstPollComeOnePerCall) {
  push(keys::kA);
  push(keys::kUp);
  push(keys::kEnter);
  // Shift alone is drained like the others but queues nothing, so Escape follows Enter directly.
  push(keys::kShift, kShift);
  push(keys::kEscape);
  EXPECT_EQ(poll(), "a");
  // The first poll has moved all the events into the queue, though it returned a single key.
  EXPECT_EQ(model.pendingInput(), 0u);
  EXPECT_EQ(poll(), ext(keys::kUp));
  EXPECT_EQ(poll(), chars(keys::kEnter.ch));
  EXPECT_EQ(poll(), chars(keys::kEscape.ch));
  EXPECT_EQ(poll(), "");
}

TEST_F(KeyboardTest, MoreThan511WaitingLosesTheOldest) {
  // The characters run from 1 to 255 and skip 0, which with no virtual key would give no key and
  // upset the count. All 600 are drained by the first poll, before any is taken.
  for (int i = 0; i < 600; ++i) model.pushKey(0, 0, static_cast<uint8_t>(1 + i % 255));
  const std::vector<Text> keys = pollAll();
  ASSERT_EQ(keys.size(), 511u);
  // The first survivor is event 89, character 90; event 255 starts again at character 1.
  for (int i = 89; i < 600; ++i) {
    ASSERT_EQ(keys[i - 89], Text(1, static_cast<char>(1 + i % 255))) << i;
  }
}

// Four events give two keys: a repeat count of 5 counts once, the key-up gives nothing, and so
// does a key-down with repeat count 0.
TEST_F(KeyboardTest, OneKeyPerKeyDownWhateverTheRepeatCount) {
  model.pushInput(keyRecord(true, keys::kA, 'a', 0, 5));
  model.pushInput(keyRecord(true, keys::kA, 'a', 0, 1));
  model.pushInput(keyRecord(false, keys::kA, 'a', 0, 1));
  model.pushInput(keyRecord(true, keys::kB, 'b', 0, 0));
  EXPECT_EQ(pollAll(), (std::vector<Text>{"a", "a"}));
}

TEST_F(KeyboardTest, EventsOtherThanKeysAreDropped) {
  for (uint16_t type : {kMouseEvent, kWindowBufferSizeEvent, kMenuEvent, kFocusEvent}) {
    // Each record carries the complete data of an 'a' key-down, so its event type is the one thing
    // that can keep it out.
    InputRecord record = keyRecord(true, keys::kA, 'a', 0);
    record.eventType = type;
    model.pushInput(record);
  }
  push(keys::kZ);
  EXPECT_EQ(pollAll(), (std::vector<Text>{"z"}));
  EXPECT_EQ(model.pendingInput(), 0u);
}

TEST_F(KeyboardTest, ABufferSizeEventIsReportedOnceAndGivesNoKey) {
  EXPECT_FALSE(keyboard.takeResize());
  push(keys::kA);
  // No poll comes between the two changes of size, so one drain meets both events and sets the
  // same flag twice.
  model.resizeBuffer(100, 30);
  model.resizeBuffer(90, 20);
  EXPECT_EQ(poll(), "a");
  EXPECT_TRUE(keyboard.takeResize());
  EXPECT_FALSE(keyboard.takeResize()) << "two events drained together are one resize";
  // A later drain without such an event must not raise the flag again.
  EXPECT_EQ(poll(), "");
  EXPECT_FALSE(keyboard.takeResize());
}

// The key pushed first must stay out of the result, and both polls have to return at once instead
// of waiting for a console.
TEST_F(KeyboardTest, NoConsoleOnTheInputGivesNothing) {
  push(keys::kA);
  model.setInputIsConsole(false);
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(poll(), "");
}

TEST(KeyboardComposition, AltAndKeypadDigits) {
  struct Case {
    const char* name;
    std::vector<InputRecord> events;
    std::vector<Text> want;
  };
  const InputRecord altDown = keyRecord(true, keys::kAlt, 0, kAlt);
  // The release of Alt comes with state 0, without the Alt flag, and that is what ends a
  // composition.
  const InputRecord altUp = keyRecord(false, keys::kAlt, 0, 0);
  auto digit = [](int d, bool down) {
    const keys::Key* pad[] = {&keys::kNumpad0, &keys::kNumpad1, &keys::kNumpad2, &keys::kNumpad3, &keys::kNumpad4,
                              &keys::kNumpad5, &keys::kNumpad6, &keys::kNumpad7, &keys::kNumpad8, &keys::kNumpad9};
    // Character 0 keeps translateKey from giving a key for the digit, which would reset the
    // number. NumLock may be on, since altOnly looks at Alt, Ctrl and Shift alone.
    return keyRecord(down, *pad[d], 0, kAlt | kNumLockOn);
  };
  // Ends with Alt still held, so that each case decides what finishes the number, if anything
  // does.
  auto typed = [&](std::initializer_list<int> digits) {
    std::vector<InputRecord> events{altDown};
    for (int d : digits) {
      events.push_back(digit(d, true));
      events.push_back(digit(d, false));
    }
    return events;
  };
  // Takes the events by value, so the list handed in is copied and can be extended here.
  auto with = [](std::vector<InputRecord> events, std::initializer_list<InputRecord> more) {
    events.insert(events.end(), more);
    return events;
  };
  // The number is kept modulo 256: 256 becomes 0 and still gives a key, as a digit other than 0
  // was typed, while 0 alone gives none. Twenty times 1 leaves 199, because 100000000 is a
  // multiple of 256 and 11111111 mod 256 is 199. Where Shift or a key-up with Ctrl ends the number
  // early, a later release of Alt must not queue it again.
  const Case cases[] = {
      {"1 3 then Alt released", with(typed({1, 3}), {altUp}), {"\r"}},
      {"6 5 then Alt released", with(typed({6, 5}), {altUp}), {"A"}},
      {"nothing before Alt is released", typed({6, 5}), {}},
      {"the low 8 bits of 256", with(typed({2, 5, 6}), {altUp}), {Text(1, '\0')}},
      {"a long run of digits", with(typed({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), {altUp}),
       {Text(1, static_cast<char>(199))}},
      {"Alt repeating between the digits", with(typed({6}), {altDown, digit(5, true), altUp}), {"A"}},
      {"0 alone gives nothing", with(typed({0}), {altUp}), {}},
      {"a key resets", with(typed({6, 5}), {keyRecord(true, keys::kA, 'a', kAlt), altUp}),
       {ext(keys::kA, keys::kWithAlt)}},
      {"a non-key without Alt alone ends it before Alt is released",
       with(typed({6, 5}), {keyRecord(true, keys::kShift, 0, kAlt | kShift), altUp}), {"A"}},
      {"a key-up with Ctrl held ends it", with(typed({6, 6}), {keyRecord(false, keys::kCtrl, 0, kAlt | kCtrl)}), {"B"}},
      {"Ctrl held: keypad digits are no composition",
       {keyRecord(true, keys::kNumpad1, '1', kAlt | kCtrl), keyRecord(false, keys::kAlt, 0, 0)}, {"1"}},
      {"a key after the end is queued after the composed one",
       with(typed({6, 5}), {altUp, keyRecord(true, keys::kA, 'a', 0)}), {"A", "a"}},
  };
  for (const Case& c : cases) {
    ConsoleModel model;
    Keyboard keyboard(model);
    for (const InputRecord& event : c.events) model.pushInput(event);
    std::vector<Text> got;
    for (Text key = keyboard.pollKey(model.getStdHandle(StdHandle::input)); !key.empty();
         key = keyboard.pollKey(model.getStdHandle(StdHandle::input))) {
      got.push_back(key);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(KeyboardTest, CloseLogoffAndShutdownQueueAltF4) {
  // Building a Keyboard installs nothing; the first poll does.
  EXPECT_TRUE(model.ctrlHandlers().empty());
  poll();
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  // Each event must queue exactly one key, so the second poll after it has to come back empty.
  for (uint32_t event : {kCtrlCloseEvent, kCtrlLogoffEvent, kCtrlShutdownEvent}) {
    EXPECT_TRUE(model.raiseCtrlEvent(event)) << event;
    EXPECT_EQ(poll(), ext(keys::kCloseExtended)) << event;
    EXPECT_EQ(poll(), "");
  }
}

TEST_F(KeyboardTest, CtrlCAndCtrlBreakAreLeftToTheDefaultHandling) {
  poll();
  // 3, 4 and 7 are none of the events the handler knows. No key may be left behind by any of the
  // five.
  const uint32_t others[] = {kCtrlCEvent, kCtrlBreakEvent, 3, 4, 7};
  for (uint32_t event : others) {
    EXPECT_FALSE(model.raiseCtrlEvent(event)) << event;
  }
  EXPECT_EQ(poll(), "");
}

TEST_F(KeyboardTest, EveryEventThatEndsTheProcessShowsAHiddenCursorFirst) {
  const Handle out = model.getStdHandle(StdHandle::output);
  poll();
  struct Case {
    uint32_t event;
    bool shows;
  };
  // Event 4 is the counter-example: the handler does not know it, so the cursor has to stay
  // hidden.
  const Case cases[] = {{kCtrlCEvent, true},      {kCtrlBreakEvent, true},    {kCtrlCloseEvent, true},
                        {kCtrlLogoffEvent, true}, {kCtrlShutdownEvent, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Hidden again for every case, as the one before may have shown it. Size 40 is within 1 to
    // 100, so showCursor must leave it alone.
    ASSERT_TRUE(model.setConsoleCursorInfo(out, {40, false}));
    model.raiseCtrlEvent(c.event);
    EXPECT_EQ(model.cursorVisible(), c.shows);
    EXPECT_EQ(model.cursorInfo().size, 40u) << "the cursor keeps its size";
  }
  // Takes away the three keys that close, log-off and shut-down have queued.
  pollAll();
}

TEST_F(KeyboardTest, UninstallRemovesTheHandler) {
  poll();
  // A second poll must not register the handler again, which the count of 1 then confirms.
  poll();
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  keyboard.uninstall();
  EXPECT_TRUE(model.ctrlHandlers().empty());
  EXPECT_FALSE(model.raiseCtrlEvent(kCtrlCloseEvent));
  // A repeated call finds nothing installed and has to change nothing.
  keyboard.uninstall();
  EXPECT_TRUE(model.ctrlHandlers().empty());
}

TEST(KeyboardHandler, DestructionRemovesTheHandler) {
  ConsoleModel model;
  CtrlHandler handler = nullptr;
  {
    Keyboard keyboard(model);
    keyboard.pollKey(model.getStdHandle(StdHandle::input));
    ASSERT_EQ(model.ctrlHandlers().size(), 1u);
    // Kept beyond the life of the Keyboard, to call it later as a system thread might that had
    // already picked it up.
    handler = model.ctrlHandlers().front();
  }
  EXPECT_TRUE(model.ctrlHandlers().empty());
  // A handler call that comes late reaches no destroyed keyboard.
  EXPECT_FALSE(handler(kCtrlCloseEvent));
}

// One thread calls the handler while this one drains and takes. 200 typed and 200 closing keys
// stay below the 511 that fit, so a missing key cannot be blamed on a full queue.
TEST_F(KeyboardTest, AppendsFromTheHandlerThreadLoseAndCorruptNothing) {
  constexpr int kTyped = 200;
  constexpr int kClosed = 200;
  // Characters 1 to 200 are all different from 0 and give texts of one byte, so none can be
  // mistaken for the two-byte close key.
  for (int i = 0; i < kTyped; ++i) model.pushKey(0, 0, static_cast<uint8_t>(1 + i));
  poll();  // installs the handler and takes typed key 0
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  const CtrlHandler handler = model.ctrlHandlers().front();

  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < kClosed; ++i) handler(kCtrlCloseEvent);
    done = true;
  });
  // Starts with the key that the installing poll took, so that the count below comes to 200.
  std::vector<Text> keys{Text(1, '\1')};
  for (;;) {
    // Read before the poll: if done was set by then and the poll still finds nothing, no key can
    // follow. Read after it, a key appended in between could be missed.
    const bool finished = done.load();
    const Text key = poll();
    if (!key.empty()) {
      keys.push_back(key);
    } else if (finished) {
      break;
    }
  }
  other.join();

  int typed = 0;
  int closed = 0;
  // Closing keys may fall anywhere between the typed ones, but the typed ones must keep their own
  // order: the next has to be character 1 + typed.
  for (const Text& key : keys) {
    if (key == ext(keys::kCloseExtended)) {
      ++closed;
    } else {
      ASSERT_EQ(key, Text(1, static_cast<char>(1 + typed)));
      ++typed;
    }
  }
  EXPECT_EQ(typed, kTyped);
  EXPECT_EQ(closed, kClosed);
}

}  // namespace
}  // namespace console
