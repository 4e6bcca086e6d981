#include "keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console_model.h"

namespace console {
namespace {

constexpr uint32_t kAlt = kLeftAltPressed;
constexpr uint32_t kCtrl = kLeftCtrlPressed;
constexpr uint32_t kShift = kShiftPressed;
constexpr uint32_t kEnh = kEnhancedKey;

Text ext(int code) { return Text{static_cast<char>(255), static_cast<char>(code)}; }

InputRecord keyRecord(bool down, uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state, uint16_t repeat = 1) {
  InputRecord record;
  record.eventType = kKeyEvent;
  record.keyEvent.keyDown = down;
  record.keyEvent.repeatCount = repeat;
  record.keyEvent.virtualKeyCode = vk;
  record.keyEvent.virtualScanCode = scan;
  record.keyEvent.asciiChar = ch;
  record.keyEvent.controlKeyState = state;
  return record;
}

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

enum Col { kColNone, kColShift, kColCtrl, kColAlt };
constexpr uint32_t kColState[4] = {0, kShift, kCtrl, kAlt};

// The extended codes the scan-code table gives, per column, as (scan, extended code).
std::map<std::pair<int, int>, int> scanTableExtended() {
  std::map<std::pair<int, int>, int> e;
  for (int i = 0; i < 10; ++i) {  // F1..F10
    e[{59 + i, kColNone}] = 59 + i;
    e[{59 + i, kColShift}] = 84 + i;
    e[{59 + i, kColCtrl}] = 94 + i;
    e[{59 + i, kColAlt}] = 104 + i;
  }
  const int keypad[] = {71, 72, 73, 75, 76, 77, 79, 80, 81, 82, 83};
  const int keypadCtrl[] = {119, 141, 132, 115, 143, 116, 117, 145, 118, 146, 147};
  for (int i = 0; i < 11; ++i) {
    e[{keypad[i], kColNone}] = keypad[i];
    e[{keypad[i], kColCtrl}] = keypadCtrl[i];
  }
  const int f11[4] = {133, 135, 137, 139};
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
      EXPECT_EQ(translateKey(0, row.scan, row.vk, kEnh | kColState[col], model), row.want[col])
          << "scan " << row.scan << " column " << col;
    }
  }
}

TEST(TranslateKey, KeysAsTheConsoleReportsThem) {
  struct Case {
    const char* name;
    uint16_t vk;
    uint16_t scan;
    uint8_t ch;
    uint32_t state;
    KeyCode want;
  };
  const Case cases[] = {
      {"Up", 0x26, 72, 0, kEnh, extendedKey(72)},
      {"Down", 0x28, 80, 0, kEnh, extendedKey(80)},
      {"Left", 0x25, 75, 0, kEnh, extendedKey(75)},
      {"Right", 0x27, 77, 0, kEnh, extendedKey(77)},
      {"Up with NumLock light", 0x26, 72, 0, kEnh | kNumLockOn, extendedKey(72)},
      {"Enter", 0x0D, 28, 13, 0, 13},
      {"keypad Enter with its character", 0x0D, 28, 13, kEnh, 13},
      {"Ctrl+Enter", 0x0D, 28, 10, kCtrl, 10},
      {"Escape", 0x1B, 1, 27, 0, 27},
      {"Escape without character", 0x1B, 1, 0, 0, 27},
      {"Alt+Escape without character", 0x1B, 1, 0, kAlt, extendedKey(1)},
      {"Shift+Up", 0x26, 72, 0, kEnh | kShift, extendedKey(72)},
      {"Ctrl+Up", 0x26, 72, 0, kEnh | kCtrl, extendedKey(141)},
      {"Alt+Up", 0x26, 72, 0, kEnh | kAlt, extendedKey(152)},
      {"keypad 8, NumLock off", 0x26, 72, 0, 0, extendedKey(72)},
      {"keypad 8, NumLock on", 0x68, 72, '8', kNumLockOn, '8'},
      {"keypad Up with Shift", 0x26, 72, 0, kShift, kNoKey},
      {"Shift+Up with a flag above ENHANCED_KEY", 0x26, 72, 0, 0x10000 | kShift, extendedKey(72)},
      {"F1", 0x70, 59, 0, 0, extendedKey(59)},
      {"Shift alone", 0x10, 42, 0, kShift, kNoKey},
      {"right Shift alone", 0x10, 54, 0, kShift, kNoKey},
      {"Ctrl alone", 0x11, 29, 0, kCtrl, kNoKey},
      {"right Ctrl alone", 0x11, 29, 0, kEnh | kRightCtrlPressed, kNoKey},
      {"Alt alone", 0x12, 56, 0, kAlt, kNoKey},
      {"a", 0x41, 30, 'a', 0, 'a'},
      {"Shift+A", 0x41, 30, 'A', kShift, 'A'},
      {"Ctrl+A", 0x41, 30, 1, kCtrl, 1},
      {"Alt+a", 0x41, 30, 'a', kAlt, extendedKey(30)},
      {"Alt+Shift+A", 0x41, 30, 'A', kAlt | kShift, extendedKey(30)},
      {"Alt with a character of another key", 0x41, 30, 'q', kAlt, 'q'},
      {"Tab", 0x09, 15, 9, 0, 9},
      {"Shift+Tab", 0x09, 15, 9, kShift, extendedKey(15)},
      {"Alt+Backspace", 0x08, 14, 8, kAlt, extendedKey(224)},
      {"Ctrl+Backspace", 0x08, 14, 0x7F, kCtrl, 0x7F},
      {"Alt+F1 by right Alt", 0x70, 59, 0, kRightAltPressed, extendedKey(104)},
      {"Ctrl+F1 by right Ctrl", 0x70, 59, 0, kRightCtrlPressed, extendedKey(94)},
      {"Alt wins over Ctrl and Shift", 0x70, 59, 0, kAlt | kCtrl | kShift, extendedKey(104)},
      {"Ctrl wins over Shift", 0x70, 59, 0, kCtrl | kShift, extendedKey(94)},
      {"scan code above the table, character", 0, 100, 'x', 0, 'x'},
      {"scan code above the table, no character", 0, 100, 0, kAlt, kNoKey},
      {"a character without key", 0, 0, 0x82, 0, 0x82},
  };
  ConsoleModel model;
  for (const Case& c : cases) {
    EXPECT_EQ(translateKey(c.ch, c.scan, c.vk, c.state, model), c.want) << c.name;
  }
}

TEST(KeyQueue, KeepsOrderAndLosesTheOldestWhenFull) {
  KeyQueue queue;
  KeyCode key = 0;
  EXPECT_FALSE(queue.take(key));
  for (int i = 0; i < 600; ++i) queue.append(static_cast<KeyCode>(i));
  for (int i = 89; i < 600; ++i) {
    ASSERT_TRUE(queue.take(key));
    ASSERT_EQ(key, i);
  }
  EXPECT_FALSE(queue.take(key));
  // The indexes wrap round and the queue still works.
  queue.append(extendedKey(72));
  ASSERT_TRUE(queue.take(key));
  EXPECT_EQ(key, extendedKey(72));
  EXPECT_FALSE(queue.take(key));
}

class KeyboardTest : public ::testing::Test {
 protected:
  Text poll() { return keyboard.pollKey(model.getStdHandle(StdHandle::input)); }
  std::vector<Text> pollAll() {
    std::vector<Text> keys;
    for (Text key = poll(); !key.empty(); key = poll()) keys.push_back(key);
    return keys;
  }

  ConsoleModel model;
  Keyboard keyboard{model};
};

TEST_F(KeyboardTest, NothingPendingGivesEmptyText) { EXPECT_EQ(poll(), ""); }

TEST_F(KeyboardTest, KeysTypedBeforeTheFirstPollComeOnePerCall) {
  model.pushKey(0x41, 30, 'a');
  model.pushKey(0x26, 72, 0, kEnh);
  model.pushKey(0x0D, 28, 13);
  model.pushKey(0x10, 42, 0, kShift);
  model.pushKey(0x1B, 1, 27);
  EXPECT_EQ(poll(), "a");
  EXPECT_EQ(model.pendingInput(), 0u);
  EXPECT_EQ(poll(), ext(72));
  EXPECT_EQ(poll(), "\r");
  EXPECT_EQ(poll(), "\x1b");
  EXPECT_EQ(poll(), "");
}

TEST_F(KeyboardTest, MoreThan511WaitingLosesTheOldest) {
  for (int i = 0; i < 600; ++i) model.pushKey(0, 0, static_cast<uint8_t>(1 + i % 255));
  const std::vector<Text> keys = pollAll();
  ASSERT_EQ(keys.size(), 511u);
  for (int i = 89; i < 600; ++i) {
    ASSERT_EQ(keys[i - 89], Text(1, static_cast<char>(1 + i % 255))) << i;
  }
}

TEST_F(KeyboardTest, OneKeyPerKeyDownWhateverTheRepeatCount) {
  model.pushInput(keyRecord(true, 0x41, 30, 'a', 0, 5));
  model.pushInput(keyRecord(true, 0x41, 30, 'a', 0, 1));
  model.pushInput(keyRecord(false, 0x41, 30, 'a', 0, 1));
  model.pushInput(keyRecord(true, 0x42, 48, 'b', 0, 0));
  EXPECT_EQ(pollAll(), (std::vector<Text>{"a", "a"}));
}

TEST_F(KeyboardTest, EventsOtherThanKeysAreDropped) {
  for (uint16_t type : {kMouseEvent, kWindowBufferSizeEvent, kMenuEvent, kFocusEvent}) {
    InputRecord record = keyRecord(true, 0x41, 30, 'a', 0);
    record.eventType = type;
    model.pushInput(record);
  }
  model.pushKey(0x5A, 44, 'z');
  EXPECT_EQ(pollAll(), (std::vector<Text>{"z"}));
  EXPECT_EQ(model.pendingInput(), 0u);
}

TEST_F(KeyboardTest, ABufferSizeEventIsReportedOnceAndGivesNoKey) {
  EXPECT_FALSE(keyboard.takeResize());
  model.pushKey(0x41, 30, 'a');
  model.resizeBuffer(100, 30);
  model.resizeBuffer(90, 20);
  EXPECT_EQ(poll(), "a");
  EXPECT_TRUE(keyboard.takeResize());
  EXPECT_FALSE(keyboard.takeResize()) << "two events drained together are one resize";
  EXPECT_EQ(poll(), "");
  EXPECT_FALSE(keyboard.takeResize());
}

TEST_F(KeyboardTest, NoConsoleOnTheInputGivesNothing) {
  model.pushKey(0x41, 30, 'a');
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
  const InputRecord altDown = keyRecord(true, 0x12, 56, 0, kAlt);
  const InputRecord altUp = keyRecord(false, 0x12, 56, 0, 0);
  auto digit = [](int d, bool down) {
    const uint16_t scans[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    return keyRecord(down, static_cast<uint16_t>(0x60 + d), scans[d], 0, kAlt | kNumLockOn);
  };
  auto typed = [&](std::initializer_list<int> digits) {
    std::vector<InputRecord> events{altDown};
    for (int d : digits) {
      events.push_back(digit(d, true));
      events.push_back(digit(d, false));
    }
    return events;
  };
  auto with = [](std::vector<InputRecord> events, std::initializer_list<InputRecord> more) {
    events.insert(events.end(), more);
    return events;
  };
  const Case cases[] = {
      {"1 3 then Alt released", with(typed({1, 3}), {altUp}), {"\r"}},
      {"6 5 then Alt released", with(typed({6, 5}), {altUp}), {"A"}},
      {"nothing before Alt is released", typed({6, 5}), {}},
      {"the low 8 bits of 256", with(typed({2, 5, 6}), {altUp}), {Text(1, '\0')}},
      {"a long run of digits", with(typed({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), {altUp}),
       {Text(1, static_cast<char>(199))}},
      {"Alt repeating between the digits", with(typed({6}), {altDown, digit(5, true), altUp}), {"A"}},
      {"0 alone gives nothing", with(typed({0}), {altUp}), {}},
      {"a key resets", with(typed({6, 5}), {keyRecord(true, 0x41, 30, 'a', kAlt), altUp}), {ext(30)}},
      {"a non-key without Alt alone ends it before Alt is released",
       with(typed({6, 5}), {keyRecord(true, 0x10, 42, 0, kAlt | kShift), altUp}), {"A"}},
      {"a key-up with Ctrl held ends it", with(typed({6, 6}), {keyRecord(false, 0x11, 29, 0, kAlt | kCtrl)}), {"B"}},
      {"Ctrl held: keypad digits are no composition",
       {keyRecord(true, 0x61, 79, '1', kAlt | kCtrl), keyRecord(false, 0x12, 56, 0, 0)}, {"1"}},
      {"a key after the end is queued after the composed one",
       with(typed({6, 5}), {altUp, keyRecord(true, 0x41, 30, 'a', 0)}), {"A", "a"}},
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
  EXPECT_TRUE(model.ctrlHandlers().empty());
  poll();
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  for (uint32_t event : {kCtrlCloseEvent, kCtrlLogoffEvent, kCtrlShutdownEvent}) {
    EXPECT_TRUE(model.raiseCtrlEvent(event)) << event;
    EXPECT_EQ(poll(), ext(107)) << event;
    EXPECT_EQ(poll(), "");
  }
}

TEST_F(KeyboardTest, CtrlCAndCtrlBreakAreLeftToTheDefaultHandling) {
  poll();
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
  const Case cases[] = {{kCtrlCEvent, true},      {kCtrlBreakEvent, true},    {kCtrlCloseEvent, true},
                        {kCtrlLogoffEvent, true}, {kCtrlShutdownEvent, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    ASSERT_TRUE(model.setConsoleCursorInfo(out, {40, false}));
    model.raiseCtrlEvent(c.event);
    EXPECT_EQ(model.cursorVisible(), c.shows);
    EXPECT_EQ(model.cursorInfo().size, 40u) << "the cursor keeps its size";
  }
  pollAll();
}

TEST_F(KeyboardTest, UninstallRemovesTheHandler) {
  poll();
  poll();
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  keyboard.uninstall();
  EXPECT_TRUE(model.ctrlHandlers().empty());
  EXPECT_FALSE(model.raiseCtrlEvent(kCtrlCloseEvent));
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
    handler = model.ctrlHandlers().front();
  }
  EXPECT_TRUE(model.ctrlHandlers().empty());
  // A handler call that comes late reaches no destroyed keyboard.
  EXPECT_FALSE(handler(kCtrlCloseEvent));
}

TEST_F(KeyboardTest, AppendsFromTheHandlerThreadLoseAndCorruptNothing) {
  constexpr int kTyped = 200;
  constexpr int kClosed = 200;
  for (int i = 0; i < kTyped; ++i) model.pushKey(0, 0, static_cast<uint8_t>(1 + i));
  poll();  // installs the handler and takes typed key 0
  ASSERT_EQ(model.ctrlHandlers().size(), 1u);
  const CtrlHandler handler = model.ctrlHandlers().front();

  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < kClosed; ++i) handler(kCtrlCloseEvent);
    done = true;
  });
  std::vector<Text> keys{Text(1, '\1')};
  for (;;) {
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
  for (const Text& key : keys) {
    if (key == ext(107)) {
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
