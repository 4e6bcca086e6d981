#include "vt_input.h"

#include <vector>

#include "terminal_text.h"
#include "vt_cp437.h"

namespace console {

namespace {

constexpr uint8_t kEsc = 0x1B;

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

struct NavKey {
  uint16_t vk;
  uint16_t scan;
};
constexpr NavKey kUp{0x26, 72}, kDown{0x28, 80}, kRight{0x27, 77}, kLeft{0x25, 75};
constexpr NavKey kHome{0x24, 71}, kEnd{0x23, 79}, kInsert{0x2D, 82}, kDelete{0x2E, 83};
constexpr NavKey kPageUp{0x21, 73}, kPageDown{0x22, 81};

KeyEventRecord navKey(NavKey k, int m) { return makeKey(k.vk, k.scan, 0, kEnhancedKey | modifierState(m)); }

/// F1..F12 (n 1..12).
KeyEventRecord functionKey(int n, int m) {
  const uint16_t vk = static_cast<uint16_t>(0x70 + n - 1);
  const uint16_t scan = static_cast<uint16_t>(n <= 10 ? 58 + n : (n == 11 ? 87 : 88));
  return makeKey(vk, scan, 0, modifierState(m));
}

/// The US layout's key for each printable ASCII character 0x20..0x7E.
struct PrintableKey {
  uint16_t vk;
  uint8_t scan;
  bool shift;
};
constexpr PrintableKey kPrintable[95] = {
    {0x20, 57, false},  // ' '
    {'1', 2, true},     // !
    {0xDE, 40, true},   // "
    {'3', 4, true},     // #
    {'4', 5, true},     // $
    {'5', 6, true},     // %
    {'7', 8, true},     // &
    {0xDE, 40, false},  // '
    {'9', 10, true},    // (
    {'0', 11, true},    // )
    {'8', 9, true},     // *
    {0xBB, 13, true},   // +
    {0xBC, 51, false},  // ,
    {0xBD, 12, false},  // -
    {0xBE, 52, false},  // .
    {0xBF, 53, false},  // /
    {'0', 11, false},  {'1', 2, false}, {'2', 3, false}, {'3', 4, false}, {'4', 5, false},
    {'5', 6, false},   {'6', 7, false}, {'7', 8, false}, {'8', 9, false}, {'9', 10, false},
    {0xBA, 39, true},   // :
    {0xBA, 39, false},  // ;
    {0xBC, 51, true},   // <
    {0xBB, 13, false},  // =
    {0xBE, 52, true},   // >
    {0xBF, 53, true},   // ?
    {'2', 3, true},     // @
    {'A', 30, true},   {'B', 48, true}, {'C', 46, true}, {'D', 32, true}, {'E', 18, true},
    {'F', 33, true},   {'G', 34, true}, {'H', 35, true}, {'I', 23, true}, {'J', 36, true},
    {'K', 37, true},   {'L', 38, true}, {'M', 50, true}, {'N', 49, true}, {'O', 24, true},
    {'P', 25, true},   {'Q', 16, true}, {'R', 19, true}, {'S', 31, true}, {'T', 20, true},
    {'U', 22, true},   {'V', 47, true}, {'W', 17, true}, {'X', 45, true}, {'Y', 21, true},
    {'Z', 44, true},
    {0xDB, 26, false},  // [
    {0xDC, 43, false},  // backslash
    {0xDD, 27, false},  // ]
    {'6', 7, true},     // ^
    {0xBD, 12, true},   // _
    {0xC0, 41, false},  // `
    {'A', 30, false},  {'B', 48, false}, {'C', 46, false}, {'D', 32, false}, {'E', 18, false},
    {'F', 33, false},  {'G', 34, false}, {'H', 35, false}, {'I', 23, false}, {'J', 36, false},
    {'K', 37, false},  {'L', 38, false}, {'M', 50, false}, {'N', 49, false}, {'O', 24, false},
    {'P', 25, false},  {'Q', 16, false}, {'R', 19, false}, {'S', 31, false}, {'T', 20, false},
    {'U', 22, false},  {'V', 47, false}, {'W', 17, false}, {'X', 45, false}, {'Y', 21, false},
    {'Z', 44, false},
    {0xDB, 26, true},   // {
    {0xDC, 43, true},   // |
    {0xDD, 27, true},   // }
    {0xC0, 41, true},   // ~
};

/// The keypad in application mode: SS3 followed by these finals.
struct KeypadKey {
  char final;
  uint16_t vk;
  uint16_t scan;
  char ch;
  uint32_t state;
};
constexpr KeypadKey kKeypad[] = {
    {'p', 0x60, 82, '0', 0}, {'q', 0x61, 79, '1', 0}, {'r', 0x62, 80, '2', 0}, {'s', 0x63, 81, '3', 0},
    {'t', 0x64, 75, '4', 0}, {'u', 0x65, 76, '5', 0}, {'v', 0x66, 77, '6', 0}, {'w', 0x67, 71, '7', 0},
    {'x', 0x68, 72, '8', 0}, {'y', 0x69, 73, '9', 0}, {'n', 0x6E, 83, '.', 0}, {'o', 0x6F, 53, '/', kEnhancedKey},
    {'j', 0x6A, 55, '*', 0}, {'m', 0x6D, 74, '-', 0}, {'k', 0x6B, 78, '+', 0}, {'M', 0x0D, 28, 13, kEnhancedKey},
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

/// The key of a cursor-key final (A..D, H, F), or false.
bool cursorFinal(char f, NavKey& key) {
  switch (f) {
    case 'A': key = kUp; return true;
    case 'B': key = kDown; return true;
    case 'C': key = kRight; return true;
    case 'D': key = kLeft; return true;
    case 'H': key = kHome; return true;
    case 'F': key = kEnd; return true;
    default: return false;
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
    restMayFollow_ = atTimeout && isKey && used == 1 && pos == pending_.size() && key.virtualKeyCode == 0x1B;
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
    key = makeKey(0x1B, 1, 27, 0);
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
  NavKey nav;
  if (cursorFinal(f, nav)) {
    isKey = true;
    key = navKey(nav, mods);
    return used;
  }
  switch (f) {
    case 'Z':
      isKey = true;
      key = makeKey(0x09, 15, 9, kShiftPressed);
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
    case 1: case 7: key = navKey(kHome, mods); break;
    case 4: case 8: key = navKey(kEnd, mods); break;
    case 2: key = navKey(kInsert, mods); break;
    case 3: key = navKey(kDelete, mods); break;
    case 5: key = navKey(kPageUp, mods); break;
    case 6: key = navKey(kPageDown, mods); break;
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
  NavKey nav;
  if (cursorFinal(f, nav)) {
    isKey = true;
    key = navKey(nav, mods);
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
      key = makeKey(k.vk, k.scan, static_cast<uint8_t>(k.ch), k.state);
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
    return c.length;
  }
  // A lead byte whose continuation bytes may still be on the way waits.
  if (c.status == Status::incomplete && !atTimeout) return 0;
  // Ill-formed: the lead byte and the continuation bytes right after it are one unknown key.
  key = makeKey(0, 0, '?', 0);
  return c.length;
}

KeyEventRecord VtInputDecoder::singleByte(uint8_t b) const {
  if (b == eraseByte_) return makeKey(0x08, 14, 8, 0);
  switch (b) {
    case 0x0D: return makeKey(0x0D, 28, 13, 0);
    case 0x0A: return makeKey(0x0D, 28, 10, kLeftCtrlPressed);
    case 0x09: return makeKey(0x09, 15, 9, 0);
    case 0x7F: return makeKey(0x08, 14, 8, 0);
    case 0x08: return makeKey(0x08, 14, 8, kLeftCtrlPressed);
    case 0x00: return makeKey('2', 3, 0, kLeftCtrlPressed);
    case 0x1C: return makeKey(0xDC, 43, b, kLeftCtrlPressed);
    case 0x1D: return makeKey(0xDD, 27, b, kLeftCtrlPressed);
    case 0x1E: return makeKey('6', 7, b, kLeftCtrlPressed | kShiftPressed);
    case 0x1F: return makeKey(0xBD, 12, b, kLeftCtrlPressed | kShiftPressed);
    default: break;
  }
  if (b < 0x20) {  // Ctrl+A .. Ctrl+Z
    const PrintableKey& letter = kPrintable['A' + b - 1 - 0x20];
    return makeKey(letter.vk, letter.scan, b, kLeftCtrlPressed);
  }
  const PrintableKey& k = kPrintable[b - 0x20];
  return makeKey(k.vk, k.scan, b, k.shift ? uint32_t{kShiftPressed} : 0u);
}

}  // namespace console
