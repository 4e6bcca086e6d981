// Key polling: console key events turned into key texts without ever waiting.
//
// Key text: "" when no key waits; one character, the key's character code (13 Enter,
// 27 Escape); or two characters, 255 followed by the extended code (72 up, 80 down,
// 75 left, 77 right).
#pragma once

#include <atomic>
#include <cstdint>

#include "console_api.h"
#include "text.h"

namespace console {

/// A key code as it waits in the queue: 0..255 a character; extended code * 256 + 255.
using KeyCode = uint16_t;
constexpr KeyCode kNoKey = 0xFFFF;  ///< translateKey's answer for an event that is no key

/// Translates one key-down event into a key code, or kNoKey.
KeyCode translateKey(uint8_t ch, uint16_t scanCode, uint16_t virtualKey, uint32_t controlKeyState,
                     ConsoleApi& console);

/// The ring of waiting keys: 512 slots, at most 511 keys; a full queue loses its oldest
/// key. Safe against an append from the control handler's thread.
class KeyQueue {
 public:
  void append(KeyCode key);
  /// Takes the oldest key; false when the queue is empty.
  bool take(KeyCode& key);

 private:
  static constexpr int kSize = 512;
  KeyCode keys_[kSize] = {};
  int readIndex_ = 0;
  int writeIndex_ = 0;
  std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
};

class Keyboard {
 public:
  Keyboard(ConsoleApi& console);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  /// Drains every pending event of the input handle into the queue, then takes at most one
  /// key. Never waits. The first call installs the console control handler.
  Text pollKey(Handle input);

  /// The control handler's work: queues Alt+F4 (255, 107) for close, log-off and shut-down
  /// and reports them handled; every other event is left to the default handling.
  bool handleCtrlEvent(uint32_t ctrlType);

  /// Removes the control handler (at normal process exit).
  void uninstall();

 private:
  void drainInput(Handle input);
  void handleKeyEvent(const KeyEventRecord& event);

  ConsoleApi& console_;
  KeyQueue queue_;
  int composition_ = 0;
  bool handlerInstalled_ = false;
};

}  // namespace console
