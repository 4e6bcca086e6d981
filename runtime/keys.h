// The keys by name: every key of a US keyboard as a Windows console reports it (virtual-key
// code, set-1 scan code, the character it types) and the key codes the key polling makes of
// it alone and with Shift, Ctrl or Alt; and the keys a menu tells apart, read from a key text.
// Every key code of the programs is spelled from here; adding a key is one row.
//
// Key text, as the key polling gives it: "" when no key waits; one character, the key's
// character code; or two characters, kExtendedPrefix followed by the extended code.
#pragma once

#include <cstdint>

#include "console_api.h"
#include "text.h"

namespace keys {

/// The first character of the key text of a key without a character.
inline constexpr uint8_t kExtendedPrefix = 255;

/// The character Ctrl makes of c ('@' to '_', or a letter either case): 0 to 31.
constexpr uint8_t ctrl(char c) { return static_cast<uint8_t>(c & 0x1F); }
/// The character a terminal sends for its Backspace key (DEL).
inline constexpr uint8_t kDel = 0x7F;

/// Where a key lies: the main block and the keypad (found by scan code), the grey keys
/// (the console reports them with ENHANCED_KEY), or another virtual-key code of a scan code
/// listed before (the keypad with NumLock on, the left and right modifier keys).
enum class Place : uint8_t { main, grey, alias };

/// A table value of a key code: a character below 256, extended code n as n * 256.
constexpr uint16_t x(int n) { return static_cast<uint16_t>(n * 256); }

/// The modifier columns of Key::codes.
enum Modifier { kAlone = 0, kWithShift = 1, kWithCtrl = 2, kWithAlt = 3 };

struct Key {
  uint16_t virtualKey;
  uint8_t scanCode;
  uint8_t ch;       ///< MapVirtualKey's character: unshifted, letters in capitals; 0 for none
  uint8_t shifted;  ///< the character typed with Shift; 0 for none
  uint16_t codes[4];  ///< alone, Shift, Ctrl, Alt (see x()); only extended codes count on
                      ///< the main block, the character typed decides the others
  Place place;

  /// The extended code of the key alone or with modifier (0 where it gives a character).
  constexpr uint8_t extended(Modifier with = kAlone) const { return static_cast<uint8_t>(codes[with] / 256); }
  /// The character typed without a modifier (letters in small letters).
  constexpr uint8_t typed() const { return ch >= 'A' && ch <= 'Z' ? static_cast<uint8_t>(ch + ('a' - 'A')) : ch; }
  constexpr bool enhanced() const { return place == Place::grey; }
};

// KEY(name, virtual key, scan code, character, Shift character, codes alone, Shift, Ctrl, Alt, place)
#define KEYS_US_LAYOUT(KEY)                                                                   \
  KEY(Escape, 0x1B, 1, 0x1B, 0x1B, 0, 0, 0, x(1), main)                                       \
  KEY(Digit1, '1', 2, '1', '!', 0, 0, 0, x(120), main)                                        \
  KEY(Digit2, '2', 3, '2', '@', 0, 0, x(3), x(121), main)                                     \
  KEY(Digit3, '3', 4, '3', '#', 0, 0, 0, x(122), main)                                        \
  KEY(Digit4, '4', 5, '4', '$', 0, 0, 0, x(123), main)                                        \
  KEY(Digit5, '5', 6, '5', '%', 0, 0, 0, x(124), main)                                        \
  KEY(Digit6, '6', 7, '6', '^', 0, 0, 0, x(125), main)                                        \
  KEY(Digit7, '7', 8, '7', '&', 0, 0, 0, x(130), main)                                        \
  KEY(Digit8, '8', 9, '8', '*', 0, 0, 0, x(131), main)                                        \
  KEY(Digit9, '9', 10, '9', '(', 0, 0, 0, x(128), main)                                       \
  KEY(Digit0, '0', 11, '0', ')', 0, 0, 0, x(129), main)                                       \
  KEY(Minus, 0xBD, 12, '-', '_', 0, 0, 0, x(130), main)                                       \
  KEY(Equals, 0xBB, 13, '=', '+', 0, 0, 0, x(131), main)                                      \
  KEY(Backspace, 0x08, 14, 0x08, 0x08, 0, 0, 0, x(224), main)                                 \
  KEY(Tab, 0x09, 15, 0x09, 0x09, 0, x(15), x(148), x(15), main)                               \
  KEY(Q, 'Q', 16, 'Q', 'Q', 0, 0, 0, x(16), main)                                             \
  KEY(W, 'W', 17, 'W', 'W', 0, 0, 0, x(17), main)                                             \
  KEY(E, 'E', 18, 'E', 'E', 0, 0, 0, x(18), main)                                             \
  KEY(R, 'R', 19, 'R', 'R', 0, 0, 0, x(19), main)                                             \
  KEY(T, 'T', 20, 'T', 'T', 0, 0, 0, x(20), main)                                             \
  KEY(Y, 'Y', 21, 'Y', 'Y', 0, 0, 0, x(21), main)                                             \
  KEY(U, 'U', 22, 'U', 'U', 0, 0, 0, x(22), main)                                             \
  KEY(I, 'I', 23, 'I', 'I', 0, 0, 0, x(23), main)                                             \
  KEY(O, 'O', 24, 'O', 'O', 0, 0, 0, x(24), main)                                             \
  KEY(P, 'P', 25, 'P', 'P', 0, 0, 0, x(25), main)                                             \
  KEY(LeftBracket, 0xDB, 26, '[', '{', 0, 0, 0, x(26), main)                                  \
  KEY(RightBracket, 0xDD, 27, ']', '}', 0, 0, 0, x(27), main)                                 \
  KEY(Enter, 0x0D, 28, 0x0D, 0x0D, 0, 0, 0, x(28), main)                                      \
  KEY(Ctrl, 0x11, 29, 0, 0, 0, 0, 0, 0, main)                                                 \
  KEY(A, 'A', 30, 'A', 'A', 0, 0, 0, x(30), main)                                             \
  KEY(S, 'S', 31, 'S', 'S', 0, 0, 0, x(31), main)                                             \
  KEY(D, 'D', 32, 'D', 'D', 0, 0, 0, x(32), main)                                             \
  KEY(F, 'F', 33, 'F', 'F', 0, 0, 0, x(33), main)                                             \
  KEY(G, 'G', 34, 'G', 'G', 0, 0, 0, x(34), main)                                             \
  KEY(H, 'H', 35, 'H', 'H', 0, 0, 0, x(35), main)                                             \
  KEY(J, 'J', 36, 'J', 'J', 0, 0, 0, x(36), main)                                             \
  KEY(K, 'K', 37, 'K', 'K', 0, 0, 0, x(37), main)                                             \
  KEY(L, 'L', 38, 'L', 'L', 0, 0, 0, x(38), main)                                             \
  KEY(Semicolon, 0xBA, 39, ';', ':', 0, 0, 0, x(39), main)                                    \
  KEY(Quote, 0xDE, 40, '\'', '"', 0, 0, 0, x(40), main)                                       \
  KEY(Backquote, 0xC0, 41, '`', '~', 0, 0, 0, x(41), main)                                    \
  KEY(Shift, 0x10, 42, 0, 0, 0, 0, 0, 0, main)                                                \
  KEY(Backslash, 0xDC, 43, '\\', '|', 0, 0, 0, 0, main)                                       \
  KEY(Z, 'Z', 44, 'Z', 'Z', 0, 0, 0, x(44), main)                                             \
  KEY(X, 'X', 45, 'X', 'X', 0, 0, 0, x(45), main)                                             \
  KEY(C, 'C', 46, 'C', 'C', 0, 0, 0, x(46), main)                                             \
  KEY(V, 'V', 47, 'V', 'V', 0, 0, 0, x(47), main)                                             \
  KEY(B, 'B', 48, 'B', 'B', 0, 0, 0, x(48), main)                                             \
  KEY(N, 'N', 49, 'N', 'N', 0, 0, 0, x(49), main)                                             \
  KEY(M, 'M', 50, 'M', 'M', 0, 0, 0, x(50), main)                                             \
  KEY(Comma, 0xBC, 51, ',', '<', 0, 0, 0, x(51), main)                                        \
  KEY(Period, 0xBE, 52, '.', '>', 0, 0, 0, x(52), main)                                       \
  KEY(Slash, 0xBF, 53, '/', '?', 0, 0, 0, x(53), main)                                        \
  KEY(RightShift, 0x10, 54, 0, 0, 0, 0, 0, 0, main)                                           \
  KEY(PadMultiply, 0x6A, 55, '*', 0, 0, 0, 0, 0, main)                                        \
  KEY(Alt, 0x12, 56, 0, 0, 0, 0, 0, 0, main)                                                  \
  KEY(Space, 0x20, 57, ' ', ' ', 0, 0, 0, 0, main)                                            \
  KEY(CapsLock, 0x14, 58, 0, 0, 0, 0, 0, 0, main)                                             \
  KEY(F1, 0x70, 59, 0, 0, x(59), x(84), x(94), x(104), main)                                  \
  KEY(F2, 0x71, 60, 0, 0, x(60), x(85), x(95), x(105), main)                                  \
  KEY(F3, 0x72, 61, 0, 0, x(61), x(86), x(96), x(106), main)                                  \
  KEY(F4, 0x73, 62, 0, 0, x(62), x(87), x(97), x(107), main)                                  \
  KEY(F5, 0x74, 63, 0, 0, x(63), x(88), x(98), x(108), main)                                  \
  KEY(F6, 0x75, 64, 0, 0, x(64), x(89), x(99), x(109), main)                                  \
  KEY(F7, 0x76, 65, 0, 0, x(65), x(90), x(100), x(110), main)                                 \
  KEY(F8, 0x77, 66, 0, 0, x(66), x(91), x(101), x(111), main)                                 \
  KEY(F9, 0x78, 67, 0, 0, x(67), x(92), x(102), x(112), main)                                 \
  KEY(F10, 0x79, 68, 0, 0, x(68), x(93), x(103), x(113), main)                                \
  KEY(NumLock, 0x90, 69, 0, 0, 0, 0, 0, 0, main)                                              \
  KEY(ScrollLock, 0x91, 70, 0, 0, 0, 0, 0, 0, main)                                           \
  KEY(PadHome, 0x24, 71, 0, 0, x(71), 0, x(119), 0, main)                                     \
  KEY(PadUp, 0x26, 72, 0, 0, x(72), 0, x(141), 0, main)                                       \
  KEY(PadPageUp, 0x21, 73, 0, 0, x(73), 0, x(132), 0, main)                                   \
  KEY(PadMinus, 0x6D, 74, '-', 0, 0, 0, 0, 0, main)                                           \
  KEY(PadLeft, 0x25, 75, 0, 0, x(75), 0, x(115), 0, main)                                     \
  KEY(PadClear, 0x0C, 76, 0, 0, x(76), 0, x(143), x(76), main)                                \
  KEY(PadRight, 0x27, 77, 0, 0, x(77), 0, x(116), 0, main)                                    \
  KEY(PadPlus, 0x6B, 78, '+', 0, 0, 0, 0, 0, main)                                            \
  KEY(PadEnd, 0x23, 79, 0, 0, x(79), 0, x(117), 0, main)                                      \
  KEY(PadDown, 0x28, 80, 0, 0, x(80), 0, x(145), 0, main)                                     \
  KEY(PadPageDown, 0x22, 81, 0, 0, x(81), 0, x(118), 0, main)                                 \
  KEY(PadInsert, 0x2D, 82, 0, 0, x(82), 0, x(146), 0, main)                                   \
  KEY(PadDelete, 0x2E, 83, 0, 0, x(83), 0, x(147), 0, main)                                   \
  KEY(Oem102, 0xE2, 86, '\\', '|', 0, 0, 0, 0, main)                                          \
  KEY(F11, 0x7A, 87, 0, 0, x(133), x(135), x(137), x(139), main)                              \
  KEY(F12, 0x7B, 88, 0, 0, x(134), x(136), x(138), x(140), main)                              \
  KEY(PadEnter, 0x0D, 28, 0x0D, 0x0D, 0x0D, 0x0D, ctrl('J'), x(166), grey)                    \
  KEY(PadDivide, 0x6F, 53, '/', 0, '/', '?', x(149), x(164), grey)                            \
  KEY(Home, 0x24, 71, 0, 0, x(71), x(71), x(119), x(151), grey)                               \
  KEY(Up, 0x26, 72, 0, 0, x(72), x(72), x(141), x(152), grey)                                 \
  KEY(PageUp, 0x21, 73, 0, 0, x(73), x(73), x(132), x(153), grey)                             \
  KEY(Left, 0x25, 75, 0, 0, x(75), x(75), x(115), x(155), grey)                               \
  KEY(Right, 0x27, 77, 0, 0, x(77), x(77), x(116), x(157), grey)                              \
  KEY(End, 0x23, 79, 0, 0, x(79), x(79), x(117), x(159), grey)                                \
  KEY(Down, 0x28, 80, 0, 0, x(80), x(80), x(145), x(160), grey)                               \
  KEY(PageDown, 0x22, 81, 0, 0, x(81), x(81), x(118), x(161), grey)                           \
  KEY(Insert, 0x2D, 82, 0, 0, x(82), x(82), x(146), x(162), grey)                             \
  KEY(Delete, 0x2E, 83, 0, 0, x(83), x(83), x(147), x(163), grey)                             \
  KEY(Cancel, 0x03, 70, 0x03, 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad0, 0x60, 82, '0', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad1, 0x61, 79, '1', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad2, 0x62, 80, '2', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad3, 0x63, 81, '3', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad4, 0x64, 75, '4', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad5, 0x65, 76, '5', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad6, 0x66, 77, '6', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad7, 0x67, 71, '7', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad8, 0x68, 72, '8', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Numpad9, 0x69, 73, '9', 0, 0, 0, 0, 0, alias)                                           \
  KEY(Decimal, 0x6E, 83, '.', 0, 0, 0, 0, 0, alias)                                           \
  KEY(LeftShiftKey, 0xA0, 42, 0, 0, 0, 0, 0, 0, alias)                                        \
  KEY(RightShiftKey, 0xA1, 54, 0, 0, 0, 0, 0, 0, alias)                                       \
  KEY(LeftCtrlKey, 0xA2, 29, 0, 0, 0, 0, 0, 0, alias)                                         \
  KEY(RightCtrlKey, 0xA3, 29, 0, 0, 0, 0, 0, 0, alias)                                        \
  KEY(LeftAltKey, 0xA4, 56, 0, 0, 0, 0, 0, 0, alias)                                          \
  KEY(RightAltKey, 0xA5, 56, 0, 0, 0, 0, 0, 0, alias)

#define KEYS_DEFINE(name, vk, scan, ch, shifted, alone, withShift, withCtrl, withAlt, place) \
  inline constexpr Key k##name{vk, scan, ch, shifted, {alone, withShift, withCtrl, withAlt}, Place::place};
KEYS_US_LAYOUT(KEYS_DEFINE)
#undef KEYS_DEFINE

/// Every key, in the order of the table above: the main block by scan code, then the grey
/// keys, then the other virtual-key codes. A look-up takes the first row that fits.
#define KEYS_ROW(name, ...) k##name,
inline constexpr Key kLayout[] = {KEYS_US_LAYOUT(KEYS_ROW)};
#undef KEYS_ROW

/// The function keys F1 to F12.
inline constexpr Key kFunctionKeys[12] = {kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12};

/// The extended code of the key the console's close, log-off and shut-down events give:
/// that of Alt+F4.
inline constexpr uint8_t kCloseExtended = kF4.extended(kWithAlt);

/// The key-down event a console reports for key pressed with the modifiers of state: the
/// character it types (with Shift its Shift character), ENHANCED_KEY for a grey key.
console::KeyEventRecord keyDown(const Key& key, uint32_t state = 0);
/// The same with the character given.
console::KeyEventRecord keyDown(const Key& key, uint8_t ch, uint32_t state);

/// The main-block key that types printable ASCII character c (' ' to '~'), and whether it
/// takes Shift; nullptr for any other character.
const Key* keyTyping(char c, bool& shift);

// The keys a menu tells apart by their key text.
// CHARACTER_KEY(name, character), EXTENDED_KEY(name, extended code)
#define KEYS_NAMED(CHARACTER_KEY, EXTENDED_KEY)  \
  CHARACTER_KEY(enter, kEnter.ch)                \
  CHARACTER_KEY(escape, kEscape.ch)              \
  CHARACTER_KEY(backspace, kBackspace.ch)        \
  CHARACTER_KEY(tab, kTab.ch)                    \
  CHARACTER_KEY(ctrlC, ctrl('C'))                \
  CHARACTER_KEY(ctrlG, ctrl('G'))                \
  CHARACTER_KEY(ctrlU, ctrl('U'))                \
  EXTENDED_KEY(up, kUp.extended())               \
  EXTENDED_KEY(down, kDown.extended())           \
  EXTENDED_KEY(left, kLeft.extended())           \
  EXTENDED_KEY(right, kRight.extended())         \
  EXTENDED_KEY(home, kHome.extended())           \
  EXTENDED_KEY(end, kEnd.extended())             \
  EXTENDED_KEY(pageUp, kPageUp.extended())       \
  EXTENDED_KEY(pageDown, kPageDown.extended())   \
  EXTENDED_KEY(del, kDelete.extended())          \
  EXTENDED_KEY(close, kCloseExtended)

#define KEYS_ENUM(name, code) name,
/// none: no key waits; character: any other one-character key (TypedKey::ch); other: an
/// extended key without a name here.
enum class KeyName : uint8_t { none, character, other, KEYS_NAMED(KEYS_ENUM, KEYS_ENUM) };
#undef KEYS_ENUM

struct TypedKey {
  KeyName name = KeyName::none;
  uint8_t ch = 0;  ///< the character of a KeyName::character (a byte of the input code page)
  /// A character beyond ASCII as the console reported it: its code point; 0 when ch is all
  /// there is. ch may then be 0 (the code page has no byte for it) or a stand-in ('?').
  uint32_t codePoint = 0;

  /// A character a menu would take as typed text: none of the control characters.
  bool printable() const {
    if (name != KeyName::character) return false;
    return codePoint != 0 ? codePoint >= 0xA0 : ch >= ' ' && ch != kDel;
  }
  bool operator==(const TypedKey&) const = default;
};

/// The typed key of a key text as the key polling gives it.
TypedKey keyFromText(const Text& key);
/// The key text of a named key (the inverse of keyFromText); "" for none and other.
Text textOf(TypedKey key);
/// The name as written above ("up", "ctrlU", ...).
const char* nameOf(KeyName name);

}  // namespace keys
