#include "keyboard.h"

#include <cstdlib>

namespace console {

namespace {

// Column order of both key tables.
enum Column { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 3 };

constexpr uint32_t kAltMask = kRightAltPressed | kLeftAltPressed;
constexpr uint32_t kCtrlMask = kRightCtrlPressed | kLeftCtrlPressed;
constexpr uint16_t kVkNumpad0 = 0x60;
constexpr uint16_t kVkNumpad9 = 0x69;
constexpr int kCloseKeyExtended = 107;  // Alt+F4

// Extended code n as a table value.
constexpr uint16_t X(int n) { return static_cast<uint16_t>(n * 256); }

struct EnhancedKey {
  uint16_t scan;
  uint16_t value[4];  // none, Shift, Ctrl, Alt
};

// Keys with ENHANCED_KEY and no character. Values below 256 are key codes themselves.
constexpr EnhancedKey kEnhancedKeys[] = {
    {28, {13, 13, 10, X(166)}},           // keypad Enter
    {53, {47, 63, X(149), X(164)}},       // keypad /
    {71, {X(71), X(71), X(119), X(151)}},  // Home
    {72, {X(72), X(72), X(141), X(152)}},  // Up
    {73, {X(73), X(73), X(132), X(153)}},  // Page Up
    {75, {X(75), X(75), X(115), X(155)}},  // Left
    {77, {X(77), X(77), X(116), X(157)}},  // Right
    {79, {X(79), X(79), X(117), X(159)}},  // End
    {80, {X(80), X(80), X(145), X(160)}},  // Down
    {81, {X(81), X(81), X(118), X(161)}},  // Page Down
    {82, {X(82), X(82), X(146), X(162)}},  // Insert
    {83, {X(83), X(83), X(147), X(163)}},  // Delete
};

// Indexed by scan code (set 1), columns none, Shift, Ctrl, Alt. Only values of 256 and more
// ever decide a key, so the rest are 0.
constexpr uint16_t kScanCodes[89][4] = {
    {0, 0, 0, 0},                  //  0
    {0, 0, 0, X(1)},               //  1 Escape
    {0, 0, 0, X(120)},             //  2 1
    {0, 0, X(3), X(121)},          //  3 2
    {0, 0, 0, X(122)},             //  4 3
    {0, 0, 0, X(123)},             //  5 4
    {0, 0, 0, X(124)},             //  6 5
    {0, 0, 0, X(125)},             //  7 6
    {0, 0, 0, X(130)},             //  8 7
    {0, 0, 0, X(131)},             //  9 8
    {0, 0, 0, X(128)},             // 10 9
    {0, 0, 0, X(129)},             // 11 0
    {0, 0, 0, X(130)},             // 12 -
    {0, 0, 0, X(131)},             // 13 =
    {0, 0, 0, X(224)},             // 14 Backspace
    {0, X(15), X(148), X(15)},     // 15 Tab
    {0, 0, 0, X(16)},              // 16 Q
    {0, 0, 0, X(17)},              // 17 W
    {0, 0, 0, X(18)},              // 18 E
    {0, 0, 0, X(19)},              // 19 R
    {0, 0, 0, X(20)},              // 20 T
    {0, 0, 0, X(21)},              // 21 Y
    {0, 0, 0, X(22)},              // 22 U
    {0, 0, 0, X(23)},              // 23 I
    {0, 0, 0, X(24)},              // 24 O
    {0, 0, 0, X(25)},              // 25 P
    {0, 0, 0, X(26)},              // 26 [
    {0, 0, 0, X(27)},              // 27 ]
    {0, 0, 0, X(28)},              // 28 Enter
    {0, 0, 0, 0},                  // 29 Ctrl
    {0, 0, 0, X(30)},              // 30 A
    {0, 0, 0, X(31)},              // 31 S
    {0, 0, 0, X(32)},              // 32 D
    {0, 0, 0, X(33)},              // 33 F
    {0, 0, 0, X(34)},              // 34 G
    {0, 0, 0, X(35)},              // 35 H
    {0, 0, 0, X(36)},              // 36 J
    {0, 0, 0, X(37)},              // 37 K
    {0, 0, 0, X(38)},              // 38 L
    {0, 0, 0, X(39)},              // 39 ;
    {0, 0, 0, X(40)},              // 40 '
    {0, 0, 0, X(41)},              // 41 `
    {0, 0, 0, 0},                  // 42 left Shift
    {0, 0, 0, 0},                  // 43 backslash
    {0, 0, 0, X(44)},              // 44 Z
    {0, 0, 0, X(45)},              // 45 X
    {0, 0, 0, X(46)},              // 46 C
    {0, 0, 0, X(47)},              // 47 V
    {0, 0, 0, X(48)},              // 48 B
    {0, 0, 0, X(49)},              // 49 N
    {0, 0, 0, X(50)},              // 50 M
    {0, 0, 0, X(51)},              // 51 ,
    {0, 0, 0, X(52)},              // 52 .
    {0, 0, 0, X(53)},              // 53 /
    {0, 0, 0, 0},                  // 54 right Shift
    {0, 0, 0, 0},                  // 55 keypad *
    {0, 0, 0, 0},                  // 56 Alt
    {0, 0, 0, 0},                  // 57 Space
    {0, 0, 0, 0},                  // 58 Caps Lock
    {X(59), X(84), X(94), X(104)},   // 59 F1
    {X(60), X(85), X(95), X(105)},   // 60 F2
    {X(61), X(86), X(96), X(106)},   // 61 F3
    {X(62), X(87), X(97), X(107)},   // 62 F4
    {X(63), X(88), X(98), X(108)},   // 63 F5
    {X(64), X(89), X(99), X(109)},   // 64 F6
    {X(65), X(90), X(100), X(110)},  // 65 F7
    {X(66), X(91), X(101), X(111)},  // 66 F8
    {X(67), X(92), X(102), X(112)},  // 67 F9
    {X(68), X(93), X(103), X(113)},  // 68 F10
    {0, 0, 0, 0},                  // 69 Num Lock
    {0, 0, 0, 0},                  // 70 Scroll Lock
    {X(71), 0, X(119), 0},         // 71 keypad 7 Home
    {X(72), 0, X(141), 0},         // 72 keypad 8 Up
    {X(73), 0, X(132), 0},         // 73 keypad 9 Page Up
    {0, 0, 0, 0},                  // 74 keypad -
    {X(75), 0, X(115), 0},         // 75 keypad 4 Left
    {X(76), 0, X(143), X(76)},     // 76 keypad 5
    {X(77), 0, X(116), 0},         // 77 keypad 6 Right
    {0, 0, 0, 0},                  // 78 keypad +
    {X(79), 0, X(117), 0},         // 79 keypad 1 End
    {X(80), 0, X(145), 0},         // 80 keypad 2 Down
    {X(81), 0, X(118), 0},         // 81 keypad 3 Page Down
    {X(82), 0, X(146), 0},         // 82 keypad 0 Insert
    {X(83), 0, X(147), 0},         // 83 keypad . Delete
    {0, 0, 0, 0},                  // 84
    {0, 0, 0, 0},                  // 85
    {0, 0, 0, 0},                  // 86
    {X(133), X(135), X(137), X(139)},  // 87 F11
    {X(134), X(136), X(138), X(140)},  // 88 F12
};

Column columnOf(uint32_t state) {
  if (state & kAltMask) return kAlt;
  if (state & kCtrlMask) return kCtrl;
  if (state & kShiftPressed) return kShift;
  return kNone;
}

bool altOnly(uint32_t state) {
  return (state & kAltMask) != 0 && (state & kCtrlMask) == 0 && (state & kShiftPressed) == 0;
}

KeyCode extendedFromValue(uint32_t v) { return static_cast<KeyCode>((v / 256) * 256 + 255); }

uint32_t swapCase(uint32_t m) {
  if (m >= 'A' && m <= 'Z') return m + ('a' - 'A');
  if (m >= 'a' && m <= 'z') return m - ('a' - 'A');
  return m;
}

}  // namespace

KeyCode translateKey(uint8_t ch, uint16_t scanCode, uint16_t virtualKey, uint32_t controlKeyState,
                     ConsoleApi& console) {
  const Column column = columnOf(controlKeyState);
  if (ch == 0 && controlKeyState >= kEnhancedKey) {
    for (const EnhancedKey& key : kEnhancedKeys) {
      if (key.scan != scanCode) continue;
      const uint16_t v = key.value[column];
      if (column != kNone && v == 0) return kNoKey;
      return v < 256 ? v : extendedFromValue(v);
    }
    return kNoKey;
  }
  if (scanCode <= 88) {
    const uint32_t m = console.mapVirtualKeyA(virtualKey, kMapVkToChar);
    const uint32_t v = column == kNone && ch != 0 ? m : kScanCodes[scanCode][column];
    if (v >= 256 && (ch == m || ch == swapCase(m))) return extendedFromValue(v);
  }
  return ch != 0 ? ch : kNoKey;
}

void KeyQueue::lock() {
  while (lock_.test_and_set(std::memory_order_acquire)) {
  }
}

void KeyQueue::unlock() { lock_.clear(std::memory_order_release); }

void KeyQueue::append(KeyCode key) {
  lock();
  keys_[writeIndex_] = key;
  writeIndex_ = (writeIndex_ + 1) % kSize;
  if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kSize;
  unlock();
}

bool KeyQueue::take(KeyCode& key) {
  lock();
  const bool any = readIndex_ != writeIndex_;
  if (any) {
    key = keys_[readIndex_];
    readIndex_ = (readIndex_ + 1) % kSize;
  }
  unlock();
  return any;
}

std::atomic<Keyboard*> Keyboard::active_{nullptr};
std::atomic<int> Keyboard::handlerCalls_{0};
std::atomic<bool> Keyboard::atExitRegistered_{false};

Keyboard::Keyboard(ConsoleApi& console) : console_(console) {}

Keyboard::~Keyboard() { uninstall(); }

Text Keyboard::pollKey(Handle input) {
  drainInput(input);
  KeyCode key = 0;
  if (!queue_.take(key)) return Text();
  if (key < 256) return Text(1, static_cast<char>(key));
  Text text(2, static_cast<char>(255));
  text[1] = static_cast<char>(key / 256);
  return text;
}

bool Keyboard::takeResize() { return resized_.exchange(false); }

void Keyboard::showCursor() {
  const Handle output = console_.getStdHandle(StdHandle::output);
  CursorInfo cursor;
  if (!console_.getConsoleCursorInfo(output, cursor) || cursor.visible) return;
  cursor.visible = true;
  if (cursor.size < 1 || cursor.size > 100) cursor.size = 25;
  console_.setConsoleCursorInfo(output, cursor);
}

bool Keyboard::handleCtrlEvent(uint32_t ctrlType) {
  switch (ctrlType) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
      // The default handling ends the process next: the cursor must not stay hidden.
      showCursor();
      return false;
    case kCtrlCloseEvent:
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent:
      showCursor();
      queue_.append(extendedKey(kCloseKeyExtended));
      return true;
    default:
      return false;
  }
}

void Keyboard::uninstall() {
  if (!handlerInstalled_) return;
  handlerInstalled_ = false;
  console_.setConsoleCtrlHandler(staticTrampoline, false);
  Keyboard* self = this;
  active_.compare_exchange_strong(self, nullptr);
  // A handler that had already found this Keyboard finishes its one append first.
  while (handlerCalls_.load() != 0) {
  }
}

void Keyboard::installHandler() {
  handlerInstalled_ = true;
  active_.store(this);
  console_.setConsoleCtrlHandler(staticTrampoline, true);
  if (!atExitRegistered_.exchange(true)) std::atexit(uninstallAtExit);
}

bool Keyboard::staticTrampoline(uint32_t ctrlType) {
  ++handlerCalls_;
  Keyboard* keyboard = active_.load();
  const bool handled = keyboard != nullptr && keyboard->handleCtrlEvent(ctrlType);
  --handlerCalls_;
  return handled;
}

void Keyboard::uninstallAtExit() {
  if (Keyboard* keyboard = active_.load()) keyboard->uninstall();
}

void Keyboard::drainInput(Handle input) {
  if (!handlerInstalled_) installHandler();
  for (;;) {
    InputRecord record;
    uint32_t count = 0;
    if (!console_.peekConsoleInputA(input, record, count) || count == 0) return;
    count = 0;
    if (!console_.readConsoleInputA(input, record, count) || count == 0) return;
    if (record.eventType == kWindowBufferSizeEvent) resized_.store(true);
    if (record.eventType != kKeyEvent) continue;
    handleKeyEvent(record.keyEvent);
  }
}

void Keyboard::handleKeyEvent(const KeyEventRecord& event) {
  const bool alone = altOnly(event.controlKeyState);
  if (!event.keyDown) {
    if (!alone) flushComposition();
    return;
  }
  if (event.repeatCount < 1) return;
  const KeyCode key =
      translateKey(event.asciiChar, event.virtualScanCode, event.virtualKeyCode, event.controlKeyState, console_);
  if (event.virtualKeyCode >= kVkNumpad0 && event.virtualKeyCode <= kVkNumpad9 && alone) {
    const int digit = event.virtualKeyCode - kVkNumpad0;
    compositionLow_ = static_cast<uint8_t>(compositionLow_ * 10 + digit);
    compositionNonZero_ = compositionNonZero_ || digit != 0;
  } else if (key != kNoKey) {
    compositionLow_ = 0;
    compositionNonZero_ = false;
  } else if (!alone) {
    flushComposition();
  }
  if (key != kNoKey) queue_.append(key);
}

void Keyboard::flushComposition() {
  if (!compositionNonZero_) return;
  queue_.append(compositionLow_);
  compositionLow_ = 0;
  compositionNonZero_ = false;
}

}  // namespace console
