/*
 * Splits bytes into characters and settles, for each, what a terminal is sent and how many cells
 * that takes. Characters::next does the central work: it decodes with decodeUtf8, classes the
 * result by kindOf or kindOfStrayByte, and looks up the width of longer printable characters in
 * the range tables. The text functions at the end all loop over it, so what they send and what
 * they measure agree. The only state carried between calls is the read position in Characters.
 */
#include "terminal_text.h"

#include <algorithm>
#include <vector>

namespace terminal_text {

namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Binary search: lower_bound stops at the first range whose last is not below cp, the one range
// that can hold it, and first then decides. In kInvisible, 0x200C stops at 0x200B-0x200F and is
// found; 0x2010 stops at 0x2028-0x202E, which begins after it, and is not. Unsorted rows would
// break this.
template <std::size_t N>
bool inRanges(const Range (&ranges)[N], std::uint32_t cp) {
  const Range* end = ranges + N;
  const Range* r = std::lower_bound(ranges, end, cp, [](const Range& range, std::uint32_t c) { return range.last < c; });
  return r != end && r->first <= cp;
}

// Sorted, not overlapping.
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

// The combining marks of the scripts names are written in, and the Hangul vowels and
// finals that join a syllable: no cell of their own.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x0900, 0x0902},   {0x093A, 0x093A},   {0x093C, 0x093C},
    {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0981},
    {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},   {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},
    {0x0A41, 0x0A51},   {0x0B01, 0x0B01},   {0x0B3C, 0x0B3C},   {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},
    {0x0C3E, 0x0C40},   {0x0C46, 0x0C56},   {0x0CBC, 0x0CBC},   {0x0D41, 0x0D44},   {0x0D4D, 0x0D4D},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECD},   {0x0F71, 0x0F7E},   {0x1160, 0x11FF},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x20D0, 0x20FF},   {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji that terminals show two cells wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Static storage, because Shown::bytes is a view that is used after next returns; the final zero
// lets the array convert to a view of one char.
constexpr char kPlaceholderText[] = {kPlaceholder, '\0'};

// The length a UTF-8 lead byte announces; 0 for a byte that leads nothing.
std::size_t announcedLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only lead overlong forms of ASCII, so they lead nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The kind of a byte that is no UTF-8 character, read as a character of its own.
Kind kindOfStrayByte(std::uint8_t b, Encoding encoding) {
  if (b < 0x20 || b == 0x7F) return Kind::control;
  if (encoding == Encoding::codePage || b < 0x80) return Kind::printable;
  if (encoding == Encoding::utf8) return Kind::invalid;
  if (b < 0xA0) return Kind::control;
  return b == 0xFF ? Kind::invisible : Kind::printable;
}

}  // namespace

Utf8Character decodeUtf8(std::string_view bytes) {
  Utf8Character c;
  if (bytes.empty()) return c;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Status starts as invalid and codePoint as the first byte; the decoded value replaces it only
  // at the end, so the early returns hand back the raw byte.
  c.codePoint = p[0];
  const std::size_t want = announcedLength(p[0]);
  if (want == 0) {
    c.length = 1;
    return c;
  }
  // Stops at the first byte that is no continuation, so a broken sequence does not take in the
  // character after it: E2 82 'x' covers 2 bytes.
  std::size_t have = 1;
  while (have < want && have < bytes.size() && isContinuation(p[have])) ++have;
  c.length = have;
  if (have < want) {
    if (have == bytes.size()) c.status = Utf8Character::Status::incomplete;
    return c;
  }
  // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9.
  std::uint32_t cp = want == 1 ? p[0] : p[0] & (0x7F >> want);
  for (std::size_t i = 1; i < want; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  // Two-byte forms need no test here, as announcedLength already turns down the leads of overlong
  // ones.
  const bool overlong = (want == 3 && cp < 0x800) || (want == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return c;
  c.status = Utf8Character::Status::character;
  c.codePoint = cp;
  return c;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example 0x20AC: the top four bits give E2, the middle six 82, the low six AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Kind kindOf(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return Kind::control;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Kind::invalid;
  return inRanges(kInvisible, cp) ? Kind::invisible : Kind::printable;
}

int widthOf(std::uint32_t cp) {
  // Both tables begin at 0x300 or later, so this spares plain text the searches. Controls get 1
  // here too; next asks only for printable characters.
  if (cp < 0x300) return 1;
  if (inRanges(kZeroWidth, cp)) return 0;
  return inRanges(kWide, cp) ? 2 : 1;
}

bool Characters::next(Shown& c) {
  if (at_ >= text_.size()) return false;
  const std::string_view rest = text_.substr(at_);
  c = Shown{};
  c.offset = at_;
  // A code page text skips decoding: the default Utf8Character is invalid, which sends every byte
  // to the single-byte branch.
  const Utf8Character u = encoding_ == Encoding::codePage ? Utf8Character{} : decodeUtf8(rest);
  if (u.status == Utf8Character::Status::character) {
    c.length = u.length;
    c.codePoint = u.codePoint;
    c.kind = kindOf(u.codePoint);
  } else {
    // One byte, whatever length the decoder gave, so each byte of a broken sequence gets its own
    // placeholder and reading resumes at the very next byte.
    c.length = 1;
    c.codePoint = static_cast<std::uint8_t>(rest[0]);
    c.kind = kindOfStrayByte(static_cast<std::uint8_t>(rest[0]), encoding_);
  }
  if (c.kind == Kind::printable) {
    c.bytes = rest.substr(0, c.length);
    c.width = c.length == 1 ? 1 : widthOf(c.codePoint);
  } else {
    c.bytes = kPlaceholderText;
    c.width = 1;
  }
  at_ += c.length;
  return true;
}

std::string shown(std::string_view text, Encoding encoding) {
  std::string out;
  // Enough for the whole result: a placeholder is one byte and replaces at least one.
  out.reserve(text.size());
  Characters characters(text, encoding);
  for (Shown c; characters.next(c);) out += c.bytes;
  return out;
}

int widthOf(std::string_view text, Encoding encoding) {
  int width = 0;
  Characters characters(text, encoding);
  for (Shown c; characters.next(c);) width += c.width;
  return width;
}

std::string cutToWidth(std::string_view text, int width, Encoding encoding) {
  std::string out;
  int used = 0;
  Characters characters(text, encoding);
  for (Shown c; characters.next(c);) {
    // Stops at the first character that does not fit, even if a cell stays free. Marks of width 0
    // still fit when the width is used up, so they stay with their character.
    if (used + c.width > width) break;
    used += c.width;
    out += c.bytes;
  }
  return out;
}

std::string tailToWidth(std::string_view text, int width, Encoding encoding) {
  std::vector<Shown> all;
  Characters characters(text, encoding);
  for (Shown c; characters.next(c);) all.push_back(c);
  // Widths are known only by reading forward, hence the list, which is then walked from its end.
  // With two accented e's (letter plus mark) and width 1, the walk takes the last e with its mark
  // and also the first e's mark, at no cost; the loop after it drops that orphan.
  std::size_t first = all.size();
  int used = 0;
  while (first > 0 && used + all[first - 1].width <= width) used += all[--first].width;
  while (first < all.size() && all[first].width == 0) ++first;  // its character was cut off
  std::string out;
  for (std::size_t i = first; i < all.size(); ++i) out += all[i].bytes;
  return out;
}

}  // namespace terminal_text
