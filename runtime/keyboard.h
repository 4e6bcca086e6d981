// Key polling: console key events turned into key texts (as keys.h describes them) without
// ever waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "console_api.h"
#include "keys.h"
#include "text.h"

namespace console {

/// A key code as it waits in the queue: 0..255 a character; extended code * 256 +
/// keys::kExtendedPrefix.
using KeyCode = uint16_t;
constexpr KeyCode kNoKey = 0xFFFF;  ///< translateKey's answer for an event that is no key

/// The key code of extended code e (1..254).
constexpr KeyCode extendedKey(int e) { return static_cast<KeyCode>(e * 256 + keys::kExtendedPrefix); }

/// The US-layout answers of MapVirtualKeyA for MAPVK_VK_TO_CHAR (2: the unshifted
/// character, letters in upper case, 0 for a key without one) and MAPVK_VK_TO_VSC (0: the
/// set-1 scan code, 0 for an unknown key); 0 for every other map type. What the console
/// model and the VT provider answer.
uint32_t usLayoutMapVirtualKey(uint32_t code, uint32_t mapType);

/// Translates one key-down event into a key code, or kNoKey. The console is asked only for
/// mapVirtualKeyA(virtualKey, kMapVkToChar). An event of the Escape key with character 0
/// counts as one with the Escape character.
KeyCode translateKey(uint8_t ch, uint16_t scanCode, uint16_t virtualKey, uint32_t controlKeyState,
                     ConsoleApi& console);

/// A key as it waits in the queue: its key code, and the character it typed beyond ASCII.
struct QueuedKey {
  /// kNoKey for a character that gives no key code (the code page has no byte for it):
  /// only a reader of typed keys sees it.
  KeyCode code = kNoKey;
  /// The code point of a character beyond ASCII; 0 for none; kFirstHalfOfCharacter for a
  /// key that a reader of typed keys skips (the first half of a character).
  uint32_t codePoint = 0;
};

/// The ring of waiting keys: 512 slots, at most 511 keys; a full queue loses its oldest
/// key. Safe against an append from the control handler's thread.
class KeyQueue {
 public:
  void append(QueuedKey key);
  void append(KeyCode key) { append(QueuedKey{key, 0}); }
  /// Takes the oldest key; false when the queue is empty.
  bool take(QueuedKey& key);

 private:
  void lock();
  void unlock();

  static constexpr int kSize = 512;
  QueuedKey keys_[kSize] = {};
  int readIndex_ = 0;
  int writeIndex_ = 0;
  // A spinlock: the holder does a few stores, and std::mutex is missing from some of the
  // run-times we build with.
  std::atomic_flag lock_;
};

/// The key polling of one console. The console control handler, once installed, reaches the
/// Keyboard that installed it last; it is removed by uninstall, by the destructor, and at
/// normal process exit.
class Keyboard {
 public:
  Keyboard(ConsoleApi& console);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  /// Drains every pending event of the input handle into the queue, then takes at most one
  /// key. Never waits. The first call installs the console control handler.
  Text pollKey(Handle input);
  /// The same as a typed key, with the code point of a character beyond ASCII
  /// (keys::TypedKey::codePoint). A character without a byte of the code page, which
  /// pollKey never gives, is a KeyName::character with ch 0. For a reader of typed keys;
  /// a program reads keys one way or the other.
  keys::TypedKey pollTypedKey(Handle input);

  /// True once after a drain met a buffer-size event (the console was resized); the event
  /// itself gives no key.
  bool takeResize();

  /// The control handler's work. For Ctrl+C, Ctrl+Break, close, log-off and shut-down, all
  /// of which end the process, it first shows the cursor again; it queues the key of Alt+F4
  /// for close, log-off and shut-down and reports them handled; every other event is left
  /// to the default handling. While Ctrl+C is read as a key (readInterruptAsKey), a Ctrl+C
  /// event that comes all the same queues the key Ctrl+C and is handled.
  bool handleCtrlEvent(uint32_t ctrlType);

  /// On: a Ctrl+C event is the key Ctrl+C (byte 3), for a reader that took processed input
  /// off; a console that still raises the event (Wine's, whose tty keeps sending the
  /// interrupt signal) then ends the reader's wait as the key would. Installs the control
  /// handler. Off (the start): the event is left to the default handling, which ends the
  /// process.
  void readInterruptAsKey(bool on);

  /// Removes the control handler (at normal process exit). Does nothing when it is not
  /// installed.
  void uninstall();

 private:
  void drainInput(Handle input);
  void installHandler();
  void handleKeyEvent(const KeyEventRecord& event);
  void flushComposition();
  /// Makes a hidden cursor visible (from the control handler's thread).
  void showCursor();

  static bool staticTrampoline(uint32_t ctrlType);
  static void uninstallAtExit();

  /// The Keyboard the installed handler reaches; nullptr when none.
  static std::atomic<Keyboard*> active_;
  /// Handler calls under way, so that uninstall never leaves one running on a dead Keyboard.
  static std::atomic<int> handlerCalls_;
  static std::atomic<bool> atExitRegistered_;

  ConsoleApi& console_;
  KeyQueue queue_;
  // The Alt + keypad accumulator. Only its low 8 bits and whether it is non-zero are ever
  // used, so those two are kept and a long run of digits cannot overflow.
  uint8_t compositionLow_ = 0;
  bool compositionNonZero_ = false;
  bool handlerInstalled_ = false;
  std::atomic<bool> resized_{false};
  std::atomic<bool> interruptIsKey_{false};
};

}  // namespace console
