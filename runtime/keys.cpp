/*
 * Turns characters and key texts into keys and back, by searching two constant tables that come
 * from the key lists in the header. One maps a printable character to its key and Shift state for
 * building console events; the other pairs each named key with its code and serves both directions
 * between key text and name.
 */
#include "keys.h"

#include <array>

namespace keys {

namespace {

constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';

struct Typing {
  const Key* key = nullptr;
  bool shift = false;
};

// For each printable ASCII character, the first main-block key that types it.
constexpr auto kTyping = [] {
  std::array<Typing, kLastPrintable - kFirstPrintable + 1> table{};
  for (char c = kFirstPrintable; c <= kLastPrintable; ++c) {
    Typing& t = table[static_cast<size_t>(c - kFirstPrintable)];
    // The first match wins, so '*' becomes Shift+8, whose row precedes the keypad's.
    for (const Key& key : kLayout) {
      if (key.place != Place::main) continue;
      const auto u = static_cast<uint8_t>(c);
      if (key.typed() != u && key.shifted != u) continue;
      // The unshifted character is preferred: 'a' needs no Shift, 'A' does, and a space, the same
      // either way, does not.
      t = {&key, key.typed() != u};
      break;
    }
  }
  return table;
}();

struct Named {
  KeyName name;
  bool extended;
  uint8_t code;
  const char* spelling;
};

#define KEYS_CHARACTER(name, code) {KeyName::name, false, code, #name},
#define KEYS_EXTENDED(name, code) {KeyName::name, true, code, #name},
constexpr Named kNamed[] = {KEYS_NAMED(KEYS_CHARACTER, KEYS_EXTENDED)};
#undef KEYS_CHARACTER
#undef KEYS_EXTENDED

}  // namespace

console::KeyEventRecord keyDown(const Key& key, uint8_t ch, uint32_t state) {
  console::KeyEventRecord k;
  k.keyDown = true;
  k.repeatCount = 1;
  k.virtualKeyCode = key.virtualKey;
  k.virtualScanCode = key.scanCode;
  k.asciiChar = ch;
  k.controlKeyState = state | (key.enhanced() ? uint32_t{console::kEnhancedKey} : 0u);
  return k;
}

console::KeyEventRecord keyDown(const Key& key, uint32_t state) {
  return keyDown(key, (state & console::kShiftPressed) != 0 ? key.shifted : key.typed(), state);
}

const Key* keyTyping(char c, bool& shift) {
  shift = false;
  // Bytes above 127 are rejected whether char is signed (negative) or unsigned; this also keeps
  // the index within the table.
  if (c < kFirstPrintable || c > kLastPrintable) return nullptr;
  const Typing& t = kTyping[static_cast<size_t>(c - kFirstPrintable)];
  shift = t.shift;
  return t.key;
}

TypedKey keyFromText(const Text& key) {
  if (key.empty()) return {};
  // A lone byte 255 is a character; it is a prefix only when a second byte follows.
  const bool extended = key.size() == 2 && static_cast<uint8_t>(key[0]) == kExtendedPrefix;
  if (key.size() != 1 && !extended) return {KeyName::other};
  const auto code = static_cast<uint8_t>(key.back());
  for (const Named& n : kNamed) {
    // Both parts must match: code 71 is Home when extended, but the letter 'G' as a character.
    if (n.extended == extended && n.code == code) return {n.name};
  }
  return extended ? TypedKey{KeyName::other} : TypedKey{KeyName::character, code};
}

Text textOf(TypedKey key) {
  if (key.name == KeyName::character) return Text(1, static_cast<char>(key.ch));
  for (const Named& n : kNamed) {
    if (n.name != key.name) continue;
    if (!n.extended) return Text(1, static_cast<char>(n.code));
    return Text{static_cast<char>(kExtendedPrefix), static_cast<char>(n.code)};
  }
  // KeyName::other ends here because its extended code was not kept.
  return Text();
}

const char* nameOf(KeyName name) {
  switch (name) {
    case KeyName::none: return "none";
    case KeyName::character: return "character";
    case KeyName::other: return "other";
    default: break;
  }
  for (const Named& n : kNamed) {
    if (n.name == name) return n.spelling;
  }
  // Reached only for a value outside the enumeration, since the enumerators and the table share
  // one list.
  return "?";
}

}  // namespace keys
