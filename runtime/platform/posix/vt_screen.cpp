#include "vt_screen.h"

#include <algorithm>

#include "terminal_text.h"
#include "vt_cp437.h"

namespace console {

namespace {

/// The bits of an attribute the terminal is told: the colours, underline and reverse video.
constexpr int kShownAttributes = 0xFF | kUnderscore | kReverseVideo;

std::string cursorTo(int x, int y) {
  return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

/// The UTF-8 character of two or more bytes at x (code points from U+00A0 on), with its
/// kind; length 0 when there is none.
struct CellsCharacter {
  size_t length = 0;
  terminal_text::Kind kind = terminal_text::Kind::printable;
};
CellsCharacter utf8At(const Cell* row, int x, int width) {
  if (row[x].ch < 0xC2) return {};
  char bytes[4];
  const int n = std::min(4, width - x);
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<char>(row[x + i].ch);
  const terminal_text::Utf8Character c = terminal_text::decodeUtf8(std::string_view(bytes, static_cast<size_t>(n)));
  if (c.status != terminal_text::Utf8Character::Status::character || c.codePoint < 0xA0) return {};
  return {c.length, terminal_text::kindOf(c.codePoint)};
}

/// The length of the printable UTF-8 character at x that the terminal is shown as it is, 0
/// when there is none.
int passedUtf8At(const Cell* row, int x, int width) {
  const CellsCharacter c = utf8At(row, x, width);
  return c.kind == terminal_text::Kind::printable ? static_cast<int>(c.length) : 0;
}

/// The length of the invisible UTF-8 character at x (a bidi control, a zero-width
/// character), each of whose cells shows the placeholder; 0 when there is none.
int invisibleUtf8At(const Cell* row, int x, int width) {
  const CellsCharacter c = utf8At(row, x, width);
  return c.kind == terminal_text::Kind::invisible ? static_cast<int>(c.length) : 0;
}

/// The row's glyphs depend on neighbouring cells: it holds UTF-8 text or an invisible
/// character, and is sent whole.
bool rowHasUtf8(const Cell* row, int width) {
  for (int x = 0; x < width; ++x) {
    if (utf8At(row, x, width).length > 0) return true;
  }
  return false;
}

}  // namespace

std::string sgrForAttribute(uint16_t attributes) {
  const int a = attributes & 0xFF;
  std::string flags;
  if (attributes & kUnderscore) flags += ";4";
  if (attributes & kReverseVideo) flags += ";7";
  if (a == 7) return flags.empty() ? "\x1b[0m" : "\x1b[0" + flags + "m";
  auto ansi = [](int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
  const int fg = a & 0x0F;
  const int bg = a >> 4;
  const int fgSgr = (fg < 8 ? 30 : 90) + ansi(fg & 7);
  const int bgSgr = (bg < 8 ? 40 : 100) + ansi(bg & 7);
  return "\x1b[0;" + std::to_string(fgSgr) + ";" + std::to_string(bgSgr) + flags + "m";
}

void appendCellGlyph(std::string& out, uint8_t byte) {
  if (byte == 0xFF) {
    out += terminal_text::kPlaceholder;  // its glyph, a no-break space, would hide it
  } else if (byte >= 0x20 && byte <= 0x7E) {
    out += static_cast<char>(byte);
  } else {
    terminal_text::appendUtf8(out, cp437::kGlyphs[byte]);
  }
}

VtScreen::VtScreen(int width, int height) : width_(width), height_(height) { resetSize(width, height); }

void VtScreen::resetSize(int width, int height) {
  width_ = width;
  height_ = height;
  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  painted_.assign(cells, 0);
  shown_.assign(cells, Shown{});
  shownUtf8_.assign(static_cast<size_t>(height), 0);
}

void VtScreen::cursorAt(int x, int y) {
  termX_ = x;
  termY_ = y;
  termPosKnown_ = true;
}

void VtScreen::markPainted(int x, int y, int count) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || count <= 0) return;
  const size_t start = static_cast<size_t>(y) * width_ + x;
  const size_t end = std::min(painted_.size(), start + static_cast<size_t>(count));
  std::fill(painted_.begin() + static_cast<long>(start), painted_.begin() + static_cast<long>(end), 1);
}

void VtScreen::cellsWritten(int y, int left, int right) {
  if (right >= left) markPainted(left, y, right - left + 1);
}

void VtScreen::moveTo(int x, int y) {
  if (termPosKnown_ && termX_ == x && termY_ == y) return;
  out_ += cursorTo(x, y);
  cursorAt(x, y);
}

void VtScreen::setSgr(uint16_t attributes) {
  const int a = attributes & kShownAttributes;
  if (termSgr_ == a) return;
  out_ += sgrForAttribute(static_cast<uint16_t>(a));
  termSgr_ = a;
}

void VtScreen::render(const ConsoleModel& model) {
  if (model.width() != width_ || model.height() != height_) resized(model);
  if (clearPending_) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    termSgr_ = 7;
    cursorAt(0, 0);
    std::fill(shown_.begin(), shown_.end(), Shown{' ', 7, true});
    std::fill(shownUtf8_.begin(), shownUtf8_.end(), 0);
    clearPending_ = false;
  }
  for (int y = 0; y < height_; ++y) renderRow(model, y);
}

void VtScreen::renderRow(const ConsoleModel& model, int y) {
  const size_t base = static_cast<size_t>(y) * width_;
  const Cell* row = &model.cell(0, y);
  auto needs = [&](int x) {
    const Shown& s = shown_[base + x];
    return painted_[base + x] && (!s.known || s.ch != row[x].ch || s.attributes != row[x].attributes);
  };
  const bool utf8 = rowHasUtf8(row, width_);
  if (utf8 || shownUtf8_[y]) {
    bool dirty = utf8 != static_cast<bool>(shownUtf8_[y]);
    for (int x = 0; x < width_ && !dirty; ++x) dirty = needs(x);
    if (dirty) renderWholeRow(model, y);
    return;
  }
  int x = 0;
  while (x < width_) {
    if (!needs(x)) {
      ++x;
      continue;
    }
    // A short stretch of cells the terminal already shows is cheaper to send again than a CUP.
    int last = x;
    for (int j = x + 1; j < width_; ++j) {
      if (needs(j)) {
        last = j;
      } else if (!painted_[base + j] || j - last > 4) {
        break;
      }
    }
    moveTo(x, y);
    for (int i = x; i <= last; ++i) {
      setSgr(row[i].attributes);
      appendCellGlyph(out_, row[i].ch);
      shown_[base + i] = Shown{row[i].ch, row[i].attributes, true};
    }
    termX_ = last + 1;
    if (termX_ >= width_) termPosKnown_ = false;  // pending wrap: only a CUP is safe now
    x = last + 1;
  }
}

void VtScreen::renderWholeRow(const ConsoleModel& model, int y) {
  const size_t base = static_cast<size_t>(y) * width_;
  const Cell* row = &model.cell(0, y);
  const bool utf8 = rowHasUtf8(row, width_);
  moveTo(0, y);
  for (int x = 0; x < width_;) {
    setSgr(row[x].attributes);
    const int len = passedUtf8At(row, x, width_);
    const int hidden = len > 0 ? 0 : invisibleUtf8At(row, x, width_);
    if (len > 0) {
      for (int i = 0; i < len; ++i) out_ += static_cast<char>(row[x + i].ch);
      x += len;
    } else if (hidden > 0) {
      out_.append(static_cast<size_t>(hidden), terminal_text::kPlaceholder);  // one cell a byte
      x += hidden;
    } else {
      appendCellGlyph(out_, row[x].ch);
      ++x;
    }
  }
  // UTF-8 text takes fewer columns than bytes: nothing of an older row may stay behind it.
  if (utf8) out_ += "\x1b[K";
  for (int x = 0; x < width_; ++x) {
    painted_[base + x] = 1;
    shown_[base + x] = Shown{row[x].ch, row[x].attributes, true};
  }
  shownUtf8_[y] = utf8 ? 1 : 0;
  termPosKnown_ = false;
}

std::string VtScreen::frame(const ConsoleModel& model, bool placeCursor) {
  render(model);
  std::string frame;
  if (!out_.empty()) {
    if (termCursorVisible_) {
      frame += "\x1b[?25l";
      termCursorVisible_ = false;
    }
    frame += "\x1b[?7l";
    frame += out_;
    frame += "\x1b[?7h";
    out_.clear();
  }
  const Coord cursor = model.cursor();
  if (placeCursor && (!termPosKnown_ || termX_ != cursor.x || termY_ != cursor.y)) {
    frame += cursorTo(cursor.x, cursor.y);
    cursorAt(cursor.x, cursor.y);
  }
  if (termSgr_ != 7 && termSgr_ != -1) {
    frame += "\x1b[0m";
    termSgr_ = 7;
  }
  if (model.cursorVisible() != termCursorVisible_) {
    frame += model.cursorVisible() ? "\x1b[?25h" : "\x1b[?25l";
    termCursorVisible_ = model.cursorVisible();
  }
  return frame;
}

bool VtScreen::showsCells() const {
  return std::any_of(shown_.begin(), shown_.end(), [](const Shown& s) { return s.known; });
}

void VtScreen::repaintAll() {
  clearPending_ = true;
  termPosKnown_ = false;
  termSgr_ = -1;
}

void VtScreen::resized(const ConsoleModel& model) {
  resetSize(model.width(), model.height());
  std::fill(painted_.begin(), painted_.end(), 1);
  repaintAll();
}

void VtScreen::scrollUp(int n) {
  if (n <= 0 || n >= height_) return;
  if (termSgr_ != 7) {
    out_ += "\x1b[0m";  // the new rows come up blank in the default colours
    termSgr_ = 7;
  }
  out_ += cursorTo(0, height_ - 1);
  out_.append(static_cast<size_t>(n), '\n');
  cursorAt(0, height_ - 1);
  const size_t shift = static_cast<size_t>(n) * width_;
  std::move(shown_.begin() + static_cast<long>(shift), shown_.end(), shown_.begin());
  std::fill(shown_.end() - static_cast<long>(shift), shown_.end(), Shown{' ', 7, true});
  std::move(painted_.begin() + static_cast<long>(shift), painted_.end(), painted_.begin());
  std::fill(painted_.end() - static_cast<long>(shift), painted_.end(), 1);
  std::move(shownUtf8_.begin() + n, shownUtf8_.end(), shownUtf8_.begin());
  std::fill(shownUtf8_.end() - n, shownUtf8_.end(), 0);
}

}  // namespace console
