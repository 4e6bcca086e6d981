#include "keyboard.h"

#include <cstdlib>

namespace console {

namespace {

// Column order of both key tables.
enum Column { kNoModifier = 0, kShift = 1, kCtrl = 2, kAlt = 3 };

constexpr uint32_t kAltMask = kRightAltPressed | kLeftAltPressed;
constexpr uint32_t kCtrlMask = kRightCtrlPressed | kLeftCtrlPressed;
constexpr uint16_t kVkNumpad0 = 0x60;
constexpr uint16_t kVkNumpad9 = 0x69;
constexpr int kCloseKeyExtended = 107;  // Alt+F4

// Extended code n as a table value.
constexpr uint16_t extended(int n) { return static_cast<uint16_t>(n * 256); }

struct EnhancedKey {
  uint16_t scan;
  uint16_t value[4];  // none, Shift, Ctrl, Alt
};

// Keys with ENHANCED_KEY and no character. Values below 256 are key codes themselves.
constexpr EnhancedKey kEnhancedKeys[] = {
    {28, {13, 13, 10, extended(166)}},                                 // keypad Enter
    {53, {47, 63, extended(149), extended(164)}},                      // keypad /
    {71, {extended(71), extended(71), extended(119), extended(151)}},  // Home
    {72, {extended(72), extended(72), extended(141), extended(152)}},  // Up
    {73, {extended(73), extended(73), extended(132), extended(153)}},  // Page Up
    {75, {extended(75), extended(75), extended(115), extended(155)}},  // Left
    {77, {extended(77), extended(77), extended(116), extended(157)}},  // Right
    {79, {extended(79), extended(79), extended(117), extended(159)}},  // End
    {80, {extended(80), extended(80), extended(145), extended(160)}},  // Down
    {81, {extended(81), extended(81), extended(118), extended(161)}},  // Page Down
    {82, {extended(82), extended(82), extended(146), extended(162)}},  // Insert
    {83, {extended(83), extended(83), extended(147), extended(163)}},  // Delete
};

// Indexed by scan code (set 1), columns none, Shift, Ctrl, Alt. Only values of 256 and more
// ever decide a key, so the rest are 0.
constexpr uint16_t kScanCodes[89][4] = {
    {0, 0, 0, 0},                                                  //  0
    {0, 0, 0, extended(1)},                                        //  1 Escape
    {0, 0, 0, extended(120)},                                      //  2 1
    {0, 0, extended(3), extended(121)},                            //  3 2
    {0, 0, 0, extended(122)},                                      //  4 3
    {0, 0, 0, extended(123)},                                      //  5 4
    {0, 0, 0, extended(124)},                                      //  6 5
    {0, 0, 0, extended(125)},                                      //  7 6
    {0, 0, 0, extended(130)},                                      //  8 7
    {0, 0, 0, extended(131)},                                      //  9 8
    {0, 0, 0, extended(128)},                                      // 10 9
    {0, 0, 0, extended(129)},                                      // 11 0
    {0, 0, 0, extended(130)},                                      // 12 -
    {0, 0, 0, extended(131)},                                      // 13 =
    {0, 0, 0, extended(224)},                                      // 14 Backspace
    {0, extended(15), extended(148), extended(15)},                // 15 Tab
    {0, 0, 0, extended(16)},                                       // 16 Q
    {0, 0, 0, extended(17)},                                       // 17 W
    {0, 0, 0, extended(18)},                                       // 18 E
    {0, 0, 0, extended(19)},                                       // 19 R
    {0, 0, 0, extended(20)},                                       // 20 T
    {0, 0, 0, extended(21)},                                       // 21 Y
    {0, 0, 0, extended(22)},                                       // 22 U
    {0, 0, 0, extended(23)},                                       // 23 I
    {0, 0, 0, extended(24)},                                       // 24 O
    {0, 0, 0, extended(25)},                                       // 25 P
    {0, 0, 0, extended(26)},                                       // 26 [
    {0, 0, 0, extended(27)},                                       // 27 ]
    {0, 0, 0, extended(28)},                                       // 28 Enter
    {0, 0, 0, 0},                                                  // 29 Ctrl
    {0, 0, 0, extended(30)},                                       // 30 A
    {0, 0, 0, extended(31)},                                       // 31 S
    {0, 0, 0, extended(32)},                                       // 32 D
    {0, 0, 0, extended(33)},                                       // 33 F
    {0, 0, 0, extended(34)},                                       // 34 G
    {0, 0, 0, extended(35)},                                       // 35 H
    {0, 0, 0, extended(36)},                                       // 36 J
    {0, 0, 0, extended(37)},                                       // 37 K
    {0, 0, 0, extended(38)},                                       // 38 L
    {0, 0, 0, extended(39)},                                       // 39 ;
    {0, 0, 0, extended(40)},                                       // 40 '
    {0, 0, 0, extended(41)},                                       // 41 `
    {0, 0, 0, 0},                                                  // 42 left Shift
    {0, 0, 0, 0},                                                  // 43 backslash
    {0, 0, 0, extended(44)},                                       // 44 Z
    {0, 0, 0, extended(45)},                                       // 45 X
    {0, 0, 0, extended(46)},                                       // 46 C
    {0, 0, 0, extended(47)},                                       // 47 V
    {0, 0, 0, extended(48)},                                       // 48 B
    {0, 0, 0, extended(49)},                                       // 49 N
    {0, 0, 0, extended(50)},                                       // 50 M
    {0, 0, 0, extended(51)},                                       // 51 ,
    {0, 0, 0, extended(52)},                                       // 52 .
    {0, 0, 0, extended(53)},                                       // 53 /
    {0, 0, 0, 0},                                                  // 54 right Shift
    {0, 0, 0, 0},                                                  // 55 keypad *
    {0, 0, 0, 0},                                                  // 56 Alt
    {0, 0, 0, 0},                                                  // 57 Space
    {0, 0, 0, 0},                                                  // 58 Caps Lock
    {extended(59), extended(84), extended(94), extended(104)},     // 59 F1
    {extended(60), extended(85), extended(95), extended(105)},     // 60 F2
    {extended(61), extended(86), extended(96), extended(106)},     // 61 F3
    {extended(62), extended(87), extended(97), extended(107)},     // 62 F4
    {extended(63), extended(88), extended(98), extended(108)},     // 63 F5
    {extended(64), extended(89), extended(99), extended(109)},     // 64 F6
    {extended(65), extended(90), extended(100), extended(110)},    // 65 F7
    {extended(66), extended(91), extended(101), extended(111)},    // 66 F8
    {extended(67), extended(92), extended(102), extended(112)},    // 67 F9
    {extended(68), extended(93), extended(103), extended(113)},    // 68 F10
    {0, 0, 0, 0},                                                  // 69 Num Lock
    {0, 0, 0, 0},                                                  // 70 Scroll Lock
    {extended(71), 0, extended(119), 0},                           // 71 keypad 7 Home
    {extended(72), 0, extended(141), 0},                           // 72 keypad 8 Up
    {extended(73), 0, extended(132), 0},                           // 73 keypad 9 Page Up
    {0, 0, 0, 0},                                                  // 74 keypad -
    {extended(75), 0, extended(115), 0},                           // 75 keypad 4 Left
    {extended(76), 0, extended(143), extended(76)},                // 76 keypad 5
    {extended(77), 0, extended(116), 0},                           // 77 keypad 6 Right
    {0, 0, 0, 0},                                                  // 78 keypad +
    {extended(79), 0, extended(117), 0},                           // 79 keypad 1 End
    {extended(80), 0, extended(145), 0},                           // 80 keypad 2 Down
    {extended(81), 0, extended(118), 0},                           // 81 keypad 3 Page Down
    {extended(82), 0, extended(146), 0},                           // 82 keypad 0 Insert
    {extended(83), 0, extended(147), 0},                           // 83 keypad . Delete
    {0, 0, 0, 0},                                                  // 84
    {0, 0, 0, 0},                                                  // 85
    {0, 0, 0, 0},                                                  // 86
    {extended(133), extended(135), extended(137), extended(139)},  // 87 F11
    {extended(134), extended(136), extended(138), extended(140)},  // 88 F12
};

Column columnOf(uint32_t state) {
  if (state & kAltMask) return kAlt;
  if (state & kCtrlMask) return kCtrl;
  if (state & kShiftPressed) return kShift;
  return kNoModifier;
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

// What MapVirtualKeyA answers on a US keyboard layout.
struct KeyMapping {
  uint16_t virtualKey;
  uint8_t ch;    // MAPVK_VK_TO_CHAR
  uint8_t scan;  // MAPVK_VK_TO_VSC
};

// US layout. Letters and digits are computed; everything else is listed.
constexpr KeyMapping kUsKeys[] = {
    {0x03, 0x03, 70},  // VK_CANCEL
    {0x08, 0x08, 14},  // VK_BACK
    {0x09, 0x09, 15},  // VK_TAB
    {0x0C, 0, 76},     // VK_CLEAR (keypad 5, NumLock off)
    {0x0D, 0x0D, 28},  // VK_RETURN
    {0x10, 0, 42},     // VK_SHIFT
    {0x11, 0, 29},     // VK_CONTROL
    {0x12, 0, 56},     // VK_MENU
    {0x14, 0, 58},     // VK_CAPITAL
    {0x1B, 0x1B, 1},   // VK_ESCAPE
    {0x20, ' ', 57},   // VK_SPACE
    {0x21, 0, 73},     // VK_PRIOR
    {0x22, 0, 81},     // VK_NEXT
    {0x23, 0, 79},     // VK_END
    {0x24, 0, 71},     // VK_HOME
    {0x25, 0, 75},     // VK_LEFT
    {0x26, 0, 72},     // VK_UP
    {0x27, 0, 77},     // VK_RIGHT
    {0x28, 0, 80},     // VK_DOWN
    {0x2D, 0, 82},     // VK_INSERT
    {0x2E, 0, 83},     // VK_DELETE
    {0x60, '0', 82},   // VK_NUMPAD0
    {0x61, '1', 79},
    {0x62, '2', 80},
    {0x63, '3', 81},
    {0x64, '4', 75},
    {0x65, '5', 76},
    {0x66, '6', 77},
    {0x67, '7', 71},
    {0x68, '8', 72},
    {0x69, '9', 73},  // VK_NUMPAD9
    {0x6A, '*', 55},  // VK_MULTIPLY
    {0x6B, '+', 78},  // VK_ADD
    {0x6D, '-', 74},  // VK_SUBTRACT
    {0x6E, '.', 83},  // VK_DECIMAL
    {0x6F, '/', 53},  // VK_DIVIDE
    {0x70, 0, 59},    // VK_F1 .. VK_F10
    {0x71, 0, 60},
    {0x72, 0, 61},
    {0x73, 0, 62},
    {0x74, 0, 63},
    {0x75, 0, 64},
    {0x76, 0, 65},
    {0x77, 0, 66},
    {0x78, 0, 67},
    {0x79, 0, 68},
    {0x7A, 0, 87},     // VK_F11
    {0x7B, 0, 88},     // VK_F12
    {0x90, 0, 69},     // VK_NUMLOCK
    {0x91, 0, 70},     // VK_SCROLL
    {0xA0, 0, 42},     // VK_LSHIFT
    {0xA1, 0, 54},     // VK_RSHIFT
    {0xA2, 0, 29},     // VK_LCONTROL
    {0xA3, 0, 29},     // VK_RCONTROL
    {0xA4, 0, 56},     // VK_LMENU
    {0xA5, 0, 56},     // VK_RMENU
    {0xBA, ';', 39},   // VK_OEM_1
    {0xBB, '=', 13},   // VK_OEM_PLUS
    {0xBC, ',', 51},   // VK_OEM_COMMA
    {0xBD, '-', 12},   // VK_OEM_MINUS
    {0xBE, '.', 52},   // VK_OEM_PERIOD
    {0xBF, '/', 53},   // VK_OEM_2
    {0xC0, '`', 41},   // VK_OEM_3
    {0xDB, '[', 26},   // VK_OEM_4
    {0xDC, '\\', 43},  // VK_OEM_5
    {0xDD, ']', 27},   // VK_OEM_6
    {0xDE, '\'', 40},  // VK_OEM_7
    {0xE2, '\\', 86},  // VK_OEM_102
};

// Set-1 scan codes of the letters A..Z.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

}  // namespace

uint32_t usLayoutMapVirtualKey(uint32_t code, uint32_t mapType) {
  constexpr uint32_t kVkToVsc = 0;
  if (mapType != kMapVkToChar && mapType != kVkToVsc) return 0;
  const bool toChar = mapType == kMapVkToChar;
  if (code >= 'A' && code <= 'Z') return toChar ? code : kLetterScan[code - 'A'];
  if (code >= '0' && code <= '9') return toChar ? code : (code == '0' ? 11 : code - '1' + 2);
  for (const KeyMapping& k : kUsKeys) {
    if (k.virtualKey == code) return toChar ? k.ch : k.scan;
  }
  return 0;
}

KeyCode translateKey(uint8_t ch, uint16_t scanCode, uint16_t virtualKey, uint32_t controlKeyState,
                     ConsoleApi& console) {
  const Column column = columnOf(controlKeyState);
  if (ch == 0 && controlKeyState >= kEnhancedKey) {
    for (const EnhancedKey& key : kEnhancedKeys) {
      if (key.scan != scanCode) continue;
      const uint16_t v = key.value[column];
      if (column != kNoModifier && v == 0) return kNoKey;
      return v < 256 ? v : extendedFromValue(v);
    }
    return kNoKey;
  }
  if (scanCode <= 88) {
    const uint32_t m = console.mapVirtualKeyA(virtualKey, kMapVkToChar);
    const uint32_t v = column == kNoModifier && ch != 0 ? m : kScanCodes[scanCode][column];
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
  const bool altAlone = altOnly(event.controlKeyState);
  if (!event.keyDown) {
    if (!altAlone) flushComposition();
    return;
  }
  if (event.repeatCount < 1) return;
  const KeyCode key =
      translateKey(event.asciiChar, event.virtualScanCode, event.virtualKeyCode, event.controlKeyState, console_);
  if (event.virtualKeyCode >= kVkNumpad0 && event.virtualKeyCode <= kVkNumpad9 && altAlone) {
    const int digit = event.virtualKeyCode - kVkNumpad0;
    compositionLow_ = static_cast<uint8_t>(compositionLow_ * 10 + digit);
    compositionNonZero_ = compositionNonZero_ || digit != 0;
  } else if (key != kNoKey) {
    compositionLow_ = 0;
    compositionNonZero_ = false;
  } else if (!altAlone) {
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
