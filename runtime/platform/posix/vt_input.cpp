#include "vt_input.h"

#include <vector>

#include "keys.h"
#include "terminal_text.h"
#include "vt_cp437.h"

namespace console {

namespace {

using keys::Key;
using keys::keyDown;

constexpr uint8_t kEsc = keys::kEscape.ch;

KeyEventRecord makeKey(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state) {
  KeyEventRecord k;
  k.keyDown = true;
  k.repeatCount = 1;
  k.virtualKeyCode = vk;
  k.virtualScanCode = scan;
  k.asciiChar = ch;
  k.controlKeyState = state;
  return k;
}

/// Control-key state from the modifier parameter m = 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8).
uint32_t modifierState(int m) {
  if (m < 2) return 0;
  const int bits = m - 1;
  uint32_t state = 0;
  if (bits & 1) state |= kShiftPressed;
  if (bits & 2) state |= kLeftAltPressed;
  if (bits & 4) state |= kLeftCtrlPressed;
  return state;
}

KeyEventRecord navKey(const Key& k, int m) { return keyDown(k, modifierState(m)); }

/// F1..F12 (n 1..12).
KeyEventRecord functionKey(int n, int m) { return keyDown(keys::kFunctionKeys[n - 1], modifierState(m)); }

/// The keypad in application mode: SS3 followed by these finals.
struct KeypadKey {
  char final;
  const Key& key;
};
constexpr KeypadKey kKeypad[] = {
    {'p', keys::kNumpad0}, {'q', keys::kNumpad1},     {'r', keys::kNumpad2},     {'s', keys::kNumpad3},
    {'t', keys::kNumpad4}, {'u', keys::kNumpad5},     {'v', keys::kNumpad6},     {'w', keys::kNumpad7},
    {'x', keys::kNumpad8}, {'y', keys::kNumpad9},     {'n', keys::kDecimal},     {'o', keys::kPadDivide},
    {'j', keys::kPadMultiply}, {'m', keys::kPadMinus}, {'k', keys::kPadPlus}, {'M', keys::kPadEnter},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Splits "a;b;c" into numbers; an empty field is 0 (the default). False for a private
/// or malformed parameter string.
bool parseParams(std::string_view p, std::vector<int>& out) {
  out.clear();
  if (p.empty()) return true;
  int value = 0;
  for (char c : p) {
    if (isDigit(c)) {
      value = value * 10 + (c - '0');
      if (value > 100000) return false;
    } else if (c == ';') {
      out.push_back(value);
      value = 0;
    } else {
      return false;
    }
  }
  out.push_back(value);
  return true;
}

/// The key of a cursor-key final (A..D, H, F), or nullptr.
const Key* cursorFinal(char f) {
  switch (f) {
    case 'A': return &keys::kUp;
    case 'B': return &keys::kDown;
    case 'C': return &keys::kRight;
    case 'D': return &keys::kLeft;
    case 'H': return &keys::kHome;
    case 'F': return &keys::kEnd;
    default: return nullptr;
  }
}

}  // namespace

void VtInputDecoder::feed(std::string_view bytes) {
  pending_.append(bytes.data(), bytes.size());
  decode(false);
}

void VtInputDecoder::timeout() { decode(true); }

bool VtInputDecoder::takeCursorReport(int& row, int& column) {
  if (!reportTaken_) return false;
  reportTaken_ = false;
  row = reportRow_;
  column = reportColumn_;
  return true;
}

bool VtInputDecoder::take(InputRecord& record) {
  if (events_.empty()) return false;
  record = events_.front();
  events_.pop_front();
  return true;
}

size_t VtInputDecoder::restOfSplitKey(bool atTimeout, bool& needMore) {
  needMore = false;
  const char first = pending_[0];
  if (first != '[' && first != 'O') return 0;
  // Decoded as if its ESC were still in front of it; whatever it makes is dropped.
  const std::string withEscape = "\x1b" + pending_;
  KeyEventRecord key;
  bool isKey = false;
  size_t used = 0;
  if (first == '[') {
    used = decodeCsi(withEscape, atTimeout, key, isKey);
  } else if (withEscape.size() > 2) {
    used = decodeSs3(withEscape, atTimeout, key, isKey);
  }
  if (used == 0) {
    needMore = !atTimeout;
    return 0;
  }
  // At the wait a lone introducer is a key of its own ('[' or 'O' typed after Escape).
  if (used == 2 && atTimeout) return 0;
  return used - 1;
}

void VtInputDecoder::decode(bool atTimeout) {
  size_t pos = 0;
  if (restMayFollow_ && !pending_.empty()) {
    bool needMore = false;
    pos = restOfSplitKey(atTimeout, needMore);
    if (needMore) return;
    restMayFollow_ = false;
  }
  while (pos < pending_.size()) {
    KeyEventRecord key;
    bool isKey = false;
    const size_t used = decodeOne(std::string_view(pending_).substr(pos), atTimeout, key, isKey);
    if (used == 0) break;
    pos += used;
    // A lone ESC that only the wait made a key may be the first byte of a split sequence.
    restMayFollow_ =
        atTimeout && isKey && used == 1 && pos == pending_.size() && key.virtualKeyCode == keys::kEscape.virtualKey;
    if (isKey) {
      InputRecord record;
      record.eventType = kKeyEvent;
      record.keyEvent = key;
      events_.push_back(record);
    }
  }
  pending_.erase(0, pos);
}

size_t VtInputDecoder::decodeOne(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey) {
  const uint8_t b = static_cast<uint8_t>(s[0]);
  if (b != kEsc) {
    if (b >= 0x80) {
      isKey = true;
      return decodeUtf8(s, atTimeout, key);
    }
    isKey = true;
    key = singleByte(b);
    return 1;
  }
  // ESC before any other key gives that key with Alt. A run of ESCs is taken in one step
  // (each adds the same Alt), so a pasted run costs no call per byte.
  size_t extraEscapes = 0;  // the ESCs before the last one of the run
  while (extraEscapes + 1 < s.size() && static_cast<uint8_t>(s[extraEscapes + 1]) == kEsc) ++extraEscapes;
  const std::string_view seq = s.substr(extraEscapes);  // the last ESC and what follows it
  bool alt = extraEscapes > 0;
  size_t used = 0;
  if (seq.size() == 1) {
    if (!atTimeout) return 0;
    isKey = true;
    key = keyDown(keys::kEscape);
    used = 1;
  } else if (seq[1] == '[') {
    used = decodeCsi(seq, atTimeout, key, isKey);
  } else if (seq[1] == 'O' && (seq.size() > 2 || !atTimeout)) {
    used = decodeSs3(seq, atTimeout, key, isKey);
  } else {
    used = decodeOne(seq.substr(1), atTimeout, key, isKey);  // seq[1] is no ESC
    if (used != 0) ++used;
    alt = true;
  }
  if (used == 0) return 0;
  if (isKey && alt) key.controlKeyState |= kLeftAltPressed;
  return extraEscapes + used;
}

size_t VtInputDecoder::decodeCsi(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey) {
  // Linux console F1..F5: CSI [ A..E.
  if (s.size() >= 3 && s[2] == '[') {
    if (s.size() < 4) {
      if (!atTimeout) return 0;
      return 3;
    }
    const char f = s[3];
    if (f >= 'A' && f <= 'E') {
      isKey = true;
      key = functionKey(f - 'A' + 1, 1);
    }
    return 4;
  }
  size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  const size_t paramsEnd = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i >= s.size()) {
    if (!atTimeout) return 0;
    if (s.size() == 2) {  // ESC [ alone: Alt+[
      isKey = true;
      key = singleByte('[');
      key.controlKeyState |= kLeftAltPressed;
      return 2;
    }
    return s.size();  // a sequence cut short: dropped
  }
  const char f = s[i];
  if (static_cast<uint8_t>(f) < 0x40 || static_cast<uint8_t>(f) > 0x7E) return i;  // malformed: dropped
  const size_t used = i + 1;
  std::vector<int> params;
  if (paramsEnd != i || !parseParams(s.substr(2, paramsEnd - 2), params)) return used;
  const int p0 = params.empty() ? 0 : params[0];
  const int mods = params.size() >= 2 ? params[1] : 1;
  if (const Key* nav = cursorFinal(f)) {
    isKey = true;
    key = navKey(*nav, mods);
    return used;
  }
  switch (f) {
    case 'Z':
      isKey = true;
      key = keyDown(keys::kTab, kShiftPressed);
      return used;
    case 'P':
    case 'Q':
    case 'S':
      isKey = true;
      key = functionKey(f == 'P' ? 1 : (f == 'Q' ? 2 : 4), mods);
      return used;
    case 'R':
      // The awaited reply to the cursor position query: CSI row;col R.
      if (reportExpected_ && params.size() == 2 && p0 >= 1 && mods >= 1) {
        reportExpected_ = false;
        reportTaken_ = true;
        reportRow_ = p0;
        reportColumn_ = mods;
        return used;
      }
      // Any other position report is swallowed; only CSI 1;m R is F3.
      if (params.empty() || (params.size() == 2 && p0 == 1 && mods >= 2 && mods <= 16)) {
        isKey = true;
        key = functionKey(3, mods);
      }
      return used;
    case '~':
      break;
    default:
      return used;
  }
  isKey = true;
  switch (p0) {
    case 1: case 7: key = navKey(keys::kHome, mods); break;
    case 4: case 8: key = navKey(keys::kEnd, mods); break;
    case 2: key = navKey(keys::kInsert, mods); break;
    case 3: key = navKey(keys::kDelete, mods); break;
    case 5: key = navKey(keys::kPageUp, mods); break;
    case 6: key = navKey(keys::kPageDown, mods); break;
    case 11: case 12: case 13: case 14: case 15: key = functionKey(p0 - 10, mods); break;
    case 17: case 18: case 19: case 20: case 21: key = functionKey(p0 - 11, mods); break;
    case 23: case 24: key = functionKey(p0 - 12, mods); break;
    default: isKey = false; break;
  }
  return used;
}

size_t VtInputDecoder::decodeSs3(std::string_view s, bool atTimeout, KeyEventRecord& key, bool& isKey) const {
  // SS3 may carry a modifier in front of its final (ESC O 2 P on some terminals).
  size_t i = 2;
  while (i < s.size() && (isDigit(s[i]) || s[i] == ';')) ++i;
  if (i >= s.size()) {
    if (!atTimeout) return 0;
    return s.size();
  }
  std::vector<int> params;
  int mods = 1;
  if (parseParams(s.substr(2, i - 2), params) && !params.empty()) mods = params.back();
  const char f = s[i];
  const size_t used = i + 1;
  if (const Key* nav = cursorFinal(f)) {
    isKey = true;
    key = navKey(*nav, mods);
    return used;
  }
  if (f >= 'P' && f <= 'S') {
    isKey = true;
    key = functionKey(f - 'P' + 1, mods);
    return used;
  }
  for (const KeypadKey& k : kKeypad) {
    if (k.final == f) {
      isKey = true;
      key = keyDown(k.key);
      return used;
    }
  }
  return used;
}

size_t VtInputDecoder::decodeUtf8(std::string_view s, bool atTimeout, KeyEventRecord& key) const {
  using Status = terminal_text::Utf8Character::Status;
  const terminal_text::Utf8Character c = terminal_text::decodeUtf8(s.substr(0, 4));
  if (c.status == Status::character) {
    const uint8_t byte = cp437::byteForCodePoint(c.codePoint);
    key = makeKey(0, 0, byte ? byte : '?', 0);
    key.unicodeChar = c.codePoint;
    return c.length;
  }
  // A lead byte whose continuation bytes may still be on the way waits.
  if (c.status == Status::incomplete && !atTimeout) return 0;
  // Ill-formed: the lead byte and the continuation bytes right after it are one unknown key.
  key = makeKey(0, 0, '?', 0);
  return c.length;
}

KeyEventRecord VtInputDecoder::singleByte(uint8_t b) const {
  constexpr uint32_t kCtrl = kLeftCtrlPressed;
  if (b == eraseByte_) return keyDown(keys::kBackspace);
  switch (b) {
    case keys::kEnter.ch: return keyDown(keys::kEnter);
    case keys::ctrl('J'): return keyDown(keys::kEnter, b, kCtrl);
    case keys::kTab.ch: return keyDown(keys::kTab);
    case keys::kDel: return keyDown(keys::kBackspace);
    case keys::ctrl('H'): return keyDown(keys::kBackspace, kCtrl);
    case keys::ctrl('@'): return keyDown(keys::kDigit2, b, kCtrl);
    case keys::ctrl('\\'): return keyDown(keys::kBackslash, b, kCtrl);
    case keys::ctrl(']'): return keyDown(keys::kRightBracket, b, kCtrl);
    case keys::ctrl('^'): return keyDown(keys::kDigit6, b, kCtrl | kShiftPressed);
    case keys::ctrl('_'): return keyDown(keys::kMinus, b, kCtrl | kShiftPressed);
    default: break;
  }
  bool shift = false;
  if (b < ' ') return keyDown(*keys::keyTyping(static_cast<char>('@' + b), shift), b, kCtrl);  // Ctrl+A .. Ctrl+Z
  const Key& key = *keys::keyTyping(static_cast<char>(b), shift);
  return keyDown(key, shift ? uint32_t{kShiftPressed} : 0u);
}

}  // namespace console
