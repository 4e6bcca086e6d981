/*
 * Turns console key events into waiting keys and hands them out one at a time. Every poll first
 * drains the console: drainInput passes key events to handleKeyEvent, which gets a key code from
 * translateKey, or gathers Alt + keypad digits, and appends the result to the queue. The control
 * handler may append from another thread, so the queue has its own lock, while the composition
 * state is touched by the polling thread alone. The first drain or readInterruptAsKey(true)
 * installs the handler, and uninstall takes it away before the Keyboard dies.
 */
#include "keyboard.h"

#include <array>
#include <cstdlib>

namespace console {

namespace {

using Column = keys::Modifier;

constexpr uint32_t kAltMask = kRightAltPressed | kLeftAltPressed;
constexpr uint32_t kCtrlMask = kRightCtrlPressed | kLeftCtrlPressed;
constexpr uint16_t kVkNumpad0 = keys::kNumpad0.virtualKey;
constexpr uint16_t kVkNumpad9 = keys::kNumpad9.virtualKey;

// The key codes of the main block and the keypad, indexed by scan code (set 1), columns
// none, Shift, Ctrl, Alt. Only values of 256 and more ever decide a key.
constexpr size_t kScanCount = [] {
  size_t count = 0;
  for (const keys::Key& key : keys::kLayout) {
    if (key.place == keys::Place::main && key.scanCode >= count) count = key.scanCode + size_t{1};
  }
  return count;
}();
constexpr auto kScanCodes = [] {
  std::array<std::array<uint16_t, 4>, kScanCount> table{};
  for (const keys::Key& key : keys::kLayout) {
    // A grey key can have the scan code of a keypad key and would overwrite its row; translateKey
    // finds grey keys in the layout itself.
    if (key.place != keys::Place::main) continue;
    for (int column = 0; column < 4; ++column) table[key.scanCode][column] = key.codes[column];
  }
  return table;
}();

// Alt wins over Ctrl and Ctrl over Shift, so Alt+Ctrl+F1 takes the Alt column; lock lights do not
// count.
Column columnOf(uint32_t state) {
  if (state & kAltMask) return keys::kWithAlt;
  if (state & kCtrlMask) return keys::kWithCtrl;
  if (state & kShiftPressed) return keys::kWithShift;
  return keys::kAlone;
}

bool altOnly(uint32_t state) {
  return (state & kAltMask) != 0 && (state & kCtrlMask) == 0 && (state & kShiftPressed) == 0;
}

KeyCode extendedFromValue(uint32_t v) { return extendedKey(static_cast<int>(v / 256)); }

uint32_t swapCase(uint32_t m) {
  if (m >= 'A' && m <= 'Z') return m + ('a' - 'A');
  if (m >= 'a' && m <= 'z') return m - ('a' - 'A');
  return m;
}

}  // namespace

uint32_t usLayoutMapVirtualKey(uint32_t code, uint32_t mapType) {
  constexpr uint32_t kVkToVsc = 0;
  if (mapType != kMapVkToChar && mapType != kVkToVsc) return 0;
  const bool toChar = mapType == kMapVkToChar;
  // Where several keys share a virtual key, the first in kLayout answers, so the order of the
  // layout matters.
  for (const keys::Key& k : keys::kLayout) {
    if (k.virtualKey == code) return toChar ? k.ch : k.scanCode;
  }
  return 0;
}

KeyCode translateKey(uint8_t ch, uint16_t scanCode, uint16_t virtualKey, uint32_t controlKeyState,
                     ConsoleApi& console) {
  // Some consoles report the Escape key without its character.
  if (ch == 0 && virtualKey == keys::kEscape.virtualKey) ch = keys::kEscape.ch;
  const Column column = columnOf(controlKeyState);
  // The state is compared by size, so a flag above kEnhancedKey leads here as well. A key with a
  // character, such as the keypad Enter, goes on below.
  if (ch == 0 && controlKeyState >= kEnhancedKey) {
    for (const keys::Key& key : keys::kLayout) {
      if (key.place != keys::Place::grey || key.scanCode != scanCode) continue;
      const uint16_t v = key.codes[column];
      if (column != keys::kAlone && v == 0) return kNoKey;
      return v < 256 ? v : extendedFromValue(v);
    }
    return kNoKey;
  }
  if (scanCode < kScanCount) {
    const uint32_t m = console.mapVirtualKeyA(virtualKey, kMapVkToChar);
    const uint32_t v = column == keys::kAlone && ch != 0 ? m : kScanCodes[scanCode][column];
    // The character must be the key's own in either case: Alt with 'a' on the A key has m 'A' and
    // becomes an extended key, while 'q' on that key stays 'q'.
    if (v >= 256 && (ch == m || ch == swapCase(m))) return extendedFromValue(v);
  }
  return ch != 0 ? ch : kNoKey;
}

void KeyQueue::lock() {
  while (lock_.test_and_set(std::memory_order_acquire)) {
  }
}

void KeyQueue::unlock() { lock_.clear(std::memory_order_release); }

void KeyQueue::append(QueuedKey key) {
  lock();
  keys_[writeIndex_] = key;
  writeIndex_ = (writeIndex_ + 1) % kSize;
  // Equal indexes mean an empty queue, so one slot stays free: when the write index catches up,
  // the oldest key is given up.
  if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kSize;
  unlock();
}

bool KeyQueue::take(QueuedKey& key) {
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

namespace {

Text textOfCode(KeyCode key) {
  // Character 0 gives a text of one NUL, which a caller can tell from the empty text for no key.
  if (key < 256) return Text(1, static_cast<char>(key));
  Text text(2, static_cast<char>(keys::kExtendedPrefix));
  text[1] = static_cast<char>(key / 256);
  return text;
}

}  // namespace

Text Keyboard::pollKey(Handle input) {
  drainInput(input);
  for (QueuedKey key; queue_.take(key);) {
    if (key.code != kNoKey) return textOfCode(key.code);
  }
  return Text();
}

keys::TypedKey Keyboard::pollTypedKey(Handle input) {
  drainInput(input);
  for (QueuedKey key; queue_.take(key);) {
    if (key.codePoint == kFirstHalfOfCharacter) continue;
    if (key.code == kNoKey) return {keys::KeyName::character, 0, key.codePoint};
    keys::TypedKey typed = keys::keyFromText(textOfCode(key.code));
    if (typed.name == keys::KeyName::character) typed.codePoint = key.codePoint;
    return typed;
  }
  return {};
}

bool Keyboard::takeResize() { return resized_.exchange(false); }

void Keyboard::showCursor() {
  const Handle output = console_.getStdHandle(StdHandle::output);
  CursorInfo cursor;
  if (!console_.getConsoleCursorInfo(output, cursor) || cursor.visible) return;
  cursor.visible = true;
  // The console refuses a size outside 1 to 100, which would leave the cursor hidden.
  if (cursor.size < 1 || cursor.size > 100) cursor.size = 25;
  console_.setConsoleCursorInfo(output, cursor);
}

bool Keyboard::handleCtrlEvent(uint32_t ctrlType) {
  switch (ctrlType) {
    case kCtrlCEvent:
      if (interruptIsKey_.load()) {
        queue_.append(KeyCode{3});
        return true;
      }
      [[fallthrough]];
    case kCtrlBreakEvent:
      // The default handling ends the process next: the cursor must not stay hidden.
      showCursor();
      return false;
    case kCtrlCloseEvent:
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent:
      showCursor();
      queue_.append(extendedKey(keys::kCloseExtended));
      return true;
    default:
      return false;
  }
}

void Keyboard::readInterruptAsKey(bool on) {
  // Stored before the handler is installed, so the first Ctrl+C it gets is already a key.
  interruptIsKey_.store(on);
  if (on && !handlerInstalled_) installHandler();
}

void Keyboard::uninstall() {
  if (!handlerInstalled_) return;
  handlerInstalled_ = false;
  console_.setConsoleCtrlHandler(staticTrampoline, false);
  Keyboard* self = this;
  // Clears active_ only while it still holds this Keyboard; one that installed its handler later
  // stays reachable.
  active_.compare_exchange_strong(self, nullptr);
  // A handler that had already found this Keyboard finishes its one append first.
  while (handlerCalls_.load() != 0) {
  }
}

void Keyboard::installHandler() {
  handlerInstalled_ = true;
  // Set before the registration, so an event that arrives at once finds its Keyboard.
  active_.store(this);
  console_.setConsoleCtrlHandler(staticTrampoline, true);
  if (!atExitRegistered_.exchange(true)) std::atexit(uninstallAtExit);
}

bool Keyboard::staticTrampoline(uint32_t ctrlType) {
  // Counted before active_ is read: uninstall clears active_ and then waits for 0, so a call
  // either misses this Keyboard or is waited for.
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
    // A read would wait on an empty input, so it follows only a peek that found an event.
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
    // The release of Alt arrives with its flag cleared and ends the composition; the release of a
    // digit still has Alt and does not.
    if (!altAlone) flushComposition();
    return;
  }
  if (event.repeatCount < 1) return;
  const KeyCode key =
      translateKey(event.asciiChar, event.virtualScanCode, event.virtualKeyCode, event.controlKeyState, console_);
  if (event.virtualKeyCode >= kVkNumpad0 && event.virtualKeyCode <= kVkNumpad9 && altAlone) {
    const int digit = event.virtualKeyCode - kVkNumpad0;
    // 6 and 5 give 65, 'A'; 2, 5 and 6 wrap round to 0, and the flag then tells that from no
    // digits.
    compositionLow_ = static_cast<uint8_t>(compositionLow_ * 10 + digit);
    compositionNonZero_ = compositionNonZero_ || digit != 0;
  } else if (key != kNoKey) {
    // A real key discards the digits before it: 6, 5 and then Alt+A leave Alt+A alone.
    compositionLow_ = 0;
    compositionNonZero_ = false;
  } else if (!altAlone) {
    flushComposition();
  }
  // The character beyond ASCII goes with a character's key code; one that gives no key
  // code still reaches a reader of typed keys.
  const uint32_t cp = event.unicodeChar >= 0x80 ? event.unicodeChar : 0;
  if (key == kNoKey) {
    if (cp != 0 && cp != kFirstHalfOfCharacter) queue_.append(QueuedKey{kNoKey, cp});
  } else {
    queue_.append(QueuedKey{key, key < 256 ? cp : 0});
  }
}

void Keyboard::flushComposition() {
  if (!compositionNonZero_) return;
  queue_.append(compositionLow_);
  compositionLow_ = 0;
  compositionNonZero_ = false;
}

}  // namespace console
