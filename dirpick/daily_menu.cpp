#include "daily_menu.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keys.h"

#ifndef _WIN32
#include <unistd.h>

#include "signal_owner.h"
#include "vt_cp437.h"
#endif

namespace picker {

namespace {

using console::ConsoleTerminal;
using keys::KeyName;
using keys::TypedKey;
using terminal_text::Encoding;

constexpr int kMaxEntryRows = 20;
// A key on the input ends the wait at once (and the VT console shortens the wait while an
// ESC waits for the rest of a sequence); the timeout only bounds how late a key that the
// control handler queues is seen.
constexpr int kWaitMs = 200;
constexpr std::string_view kPrompt = "> ";

struct Attributes {
  uint16_t normal, match, chosen, chosenMatch, prompt, query, count;
};

constexpr uint16_t kGrey = 0x07;
constexpr Attributes kColours{kGrey, 0x0E, 0x1F, 0x1E, 0x0A, 0x0F, 0x08};
constexpr Attributes kNoColours{kGrey,
                                kGrey | console::kUnderscore,
                                kGrey | console::kReverseVideo,
                                kGrey | console::kReverseVideo | console::kUnderscore,
                                kGrey,
                                kGrey,
                                kGrey};

/// One row as it goes to the console: its bytes, an attribute per byte, and the cells they
/// take.
struct RowCells {
  std::string bytes;
  std::vector<uint16_t> attributes;
  int cells = 0;

  /// Text of cost cells.
  void add(std::string_view b, uint16_t a, int cost) {
    bytes += b;
    attributes.insert(attributes.end(), b.size(), a);
    cells += cost;
  }
  /// ASCII text: a cell a byte.
  void add(std::string_view ascii, uint16_t a) { add(ascii, a, static_cast<int>(ascii.size())); }
  void padTo(int width, uint16_t a) {
    if (cells < width) add(std::string(static_cast<size_t>(width - cells), ' '), a);
  }
};

/// A character of a name as the menu places it: its bytes in the name, what is shown for
/// it, and what it costs in a row: where the console shows characters the cells it gives
/// the character, else its bytes or display cells, whichever is more.
struct Piece {
  size_t offset = 0;
  std::string_view shown;
  int cost = 0;
  int cells = 0;
};

std::vector<Piece> piecesOf(std::string_view text, Encoding encoding, bool characters) {
  std::vector<Piece> pieces;
  terminal_text::Characters all(text, encoding);
  for (terminal_text::Shown c; all.next(c);) {
    const int cost = characters ? ConsoleTerminal::characterCells(c.width)
                                : std::max(static_cast<int>(c.bytes.size()), c.width);
    pieces.push_back({c.offset, c.bytes, cost, c.width});
  }
  return pieces;
}

int costOf(const std::vector<Piece>& pieces) {
  int total = 0;
  for (const Piece& p : pieces) total += p.cost;
  return total;
}

/// The pieces first..last-1 that a row of budget shows from first on: how far they go.
size_t fitForward(const std::vector<Piece>& pieces, size_t first, int budget) {
  size_t end = first;
  for (int used = 0; end < pieces.size() && used + pieces[end].cost <= budget; ++end) used += pieces[end].cost;
  return end;
}

struct Marks {
  std::string_view head, tail;
};

Marks marksFor(Encoding encoding) {
  if (encoding == Encoding::codePage) return {"<", ">"};
  return {"\xE2\x80\xA6", "\xE2\x80\xA6"};  // U+2026
}

/// Where a name's window starts when it shows the name's end (the head marked), and how
/// many cost units lie before it: how far Left can shift the window.
struct TailStart {
  size_t first = 0;
  int before = 0;
};

TailStart tailStart(const std::vector<Piece>& pieces, int width, int markCost) {
  const int total = costOf(pieces);
  if (total <= width) return {0, 0};
  TailStart start{pieces.size(), total};
  for (int used = 0; start.first > 0 && used + pieces[start.first - 1].cost <= width - markCost;) {
    used += pieces[--start.first].cost;
    start.before = total - used;
  }
  return start;
}

class DailyMenu {
 public:
  DailyMenu(ConsoleTerminal& terminal, DailyQuery& query, const DailyMenuOptions& options)
      : terminal_(terminal),
        query_(query),
        options_(options),
        attributes_(options.colour ? kColours : kNoColours),
        marks_(marksFor(options.encoding)) {}

  MenuOutcome run();

 private:
  void fit();
  int entryRowsFor(size_t count) const;
  void reserve(int rows);
  void draw();
  RowCells queryRow();
  RowCells entryRow(const DailyMatch& match, bool chosen);
  void writeRow(int row, const RowCells& cells);
  void blankRow(int row);
  void erase();
  void relayout();
  TypedKey waitForKey();
  bool apply(TypedKey key, MenuOutcome& outcome);
  void move(long delta);
  void queryChanged();
  std::vector<Piece> pieces(std::string_view text) const {
    return piecesOf(text, options_.encoding, characters_);
  }
  int costOf(std::string_view text) const { return picker::costOf(pieces(text)); }
  void appendTyped(TypedKey key);
  void takeBackCharacter();
  int shiftStep() const { return std::max(1, width_ / 4); }
  void armSignalErase();

  ConsoleTerminal& terminal_;
  DailyQuery& query_;
  const DailyMenuOptions& options_;
  const Attributes attributes_;
  const Marks marks_;
  bool characters_ = false;  // the console lays out the characters of a row (printText)
  int headCost_ = 0;
  int tailCost_ = 0;
  int width_ = 80;
  int areaRows_ = 25;
  int top_ = 1;       // the terminal row of the query row
  int reserved_ = 0;  // rows the menu has used from top_ on
  int entryRows_ = 0;
  size_t chosen_ = 0;  // the chosen match's place in the ranking
  size_t scroll_ = 0;  // the place of the match on the first entry row
  int shift_ = 0;      // how far the windows of long names are moved towards their heads
  int maxShift_ = 0;   // the most that shows anything more, for the rows drawn last
};

#ifndef _WIN32
// What a signal that ends the process writes to blank the menu's rows: prepared at every
// draw, written by the signal owner's menu clean-up (async-signal-safe).
struct SignalErase {
  char bytes[64 * (kMaxEntryRows + 2)] = {};
  volatile size_t size = 0;
};
SignalErase g_signalErase;

void eraseOnSignal(void*) {
  const size_t size = g_signalErase.size;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(1, g_signalErase.bytes + done, size - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
#endif

void DailyMenu::armSignalErase() {
#ifndef _WIN32
  std::string bytes = "\x1b[0m";
  for (int row = top_; row < top_ + reserved_; ++row) bytes += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
  bytes += "\x1b[" + std::to_string(top_) + ";1H";
  g_signalErase.size = 0;
  if (bytes.size() > sizeof g_signalErase.bytes) return;
  std::copy(bytes.begin(), bytes.end(), g_signalErase.bytes);
  g_signalErase.size = bytes.size();
#endif
}

void DailyMenu::fit() {
  width_ = std::max(1, terminal_.columns());
  areaRows_ = std::max(1, terminal_.rows());
}

int DailyMenu::entryRowsFor(size_t count) const {
  return static_cast<int>(std::min<size_t>({count, kMaxEntryRows, static_cast<size_t>(std::max(0, areaRows_ - 1))}));
}

/// Makes room for rows rows from top_ on, scrolling the screen up where the print area
/// ends too soon; the menu's rows never shrink, so that erasing reaches every one it used.
void DailyMenu::reserve(int rows) {
  rows = std::min(rows, areaRows_);
  if (rows <= reserved_) return;
  const int overflow = top_ + rows - 1 - areaRows_;
  if (overflow > 0) {
    terminal_.setColor(kGrey, 0);
    terminal_.locate(areaRows_, 1, -1);
    for (int i = 0; i < overflow; ++i) terminal_.newline();
    top_ -= overflow;
  }
  reserved_ = rows;
}

RowCells DailyMenu::queryRow() {
  const std::string count = (query_.count() == 0 ? std::string("0") : std::to_string(chosen_ + 1)) + "/" +
                            std::to_string(query_.count());
  RowCells row;
  row.add(kPrompt.substr(0, static_cast<size_t>(width_)), attributes_.prompt);
  const int budget = width_ - row.cells - static_cast<int>(count.size()) - 1;
  if (budget > 0) {
    const std::vector<Piece> query = pieces(query_.text());
    const TailStart tail = tailStart(query, budget, headCost_);
    if (tail.first > 0) row.add(marks_.head, attributes_.query, headCost_);
    for (size_t i = tail.first; i < query.size(); ++i) row.add(query[i].shown, attributes_.query, query[i].cost);
  }
  if (row.cells + static_cast<int>(count.size()) <= width_) {
    RowCells end;
    end.add(count, attributes_.count);
    row.padTo(width_ - end.cells, attributes_.normal);
    row.add(end.bytes, attributes_.count);
  }
  return row;
}

RowCells DailyMenu::entryRow(const DailyMatch& match, bool chosen) {
  const std::string_view path = query_.path(match);
  const std::vector<TextRange> places = query_.places(match);
  const std::vector<Piece> pieces = this->pieces(path);
  const int headCost = headCost_;
  const int tailCost = tailCost_;
  const uint16_t plain = chosen ? attributes_.chosen : attributes_.normal;
  const uint16_t matched = chosen ? attributes_.chosenMatch : attributes_.match;

  const TailStart tail = tailStart(pieces, width_, headCost);
  maxShift_ = std::max(maxShift_, tail.before);
  size_t first = tail.first;
  for (int moved = 0; first > 0 && moved < shift_; --first) moved += pieces[first - 1].cost;

  RowCells row;
  int budget = width_;
  if (first > 0) {
    row.add(marks_.head, plain, headCost);
    budget -= headCost;
    while (first < pieces.size() && pieces[first].cells == 0) ++first;  // no mark without its character
  }
  size_t end = fitForward(pieces, first, budget);
  const bool cutEnd = end < pieces.size();
  if (cutEnd) end = fitForward(pieces, first, budget - tailCost);
  for (size_t i = first; i < end; ++i) {
    const size_t at = pieces[i].offset;
    const bool inPlace = std::any_of(places.begin(), places.end(), [&](const TextRange& r) {
      return at >= r.begin && at < r.begin + r.length;
    });
    row.add(pieces[i].shown, inPlace ? matched : plain, pieces[i].cost);
  }
  if (cutEnd) row.add(marks_.tail, plain, tailCost);
  row.padTo(width_, plain);
  return row;
}

void DailyMenu::writeRow(int row, const RowCells& cells) {
  if (row < 1 || row > areaRows_) return;
  terminal_.locate(row, 1, -1);
  const size_t size = cells.bytes.size();
  for (size_t i = 0; i < size;) {
    size_t j = i;
    while (j < size && cells.attributes[j] == cells.attributes[i]) ++j;
    terminal_.setAttributes(cells.attributes[i]);
    const Text run = cells.bytes.substr(i, j - i);
    if (characters_) {
      terminal_.printText(run);
    } else {
      terminal_.printCells(run);
    }
    i = j;
  }
}

void DailyMenu::blankRow(int row) {
  RowCells blank;
  blank.padTo(width_, kGrey);
  writeRow(row, blank);
}

void DailyMenu::draw() {
  const size_t count = query_.count();
  entryRows_ = entryRowsFor(count);
  reserve(1 + entryRows_);
  if (count == 0) {
    chosen_ = scroll_ = 0;
  } else {
    chosen_ = std::min(chosen_, count - 1);
    scroll_ = std::min(scroll_, chosen_);
    if (chosen_ >= scroll_ + static_cast<size_t>(entryRows_)) scroll_ = chosen_ - static_cast<size_t>(entryRows_) + 1;
  }

  writeRow(top_, queryRow());
  const std::span<const DailyMatch> shown = query_.ranked(scroll_, static_cast<size_t>(entryRows_));
  maxShift_ = 0;
  for (int i = 0; i < reserved_ - 1; ++i) {
    if (static_cast<size_t>(i) < shown.size()) {
      writeRow(top_ + 1 + i, entryRow(shown[static_cast<size_t>(i)], scroll_ + static_cast<size_t>(i) == chosen_));
    } else {
      blankRow(top_ + 1 + i);
    }
  }
  terminal_.setColor(kGrey, 0);
  armSignalErase();

  // The cursor after the query, in display cells (where a VT terminal shows it), or in the
  // console's cells where it lays out the characters.
  const int queryCells =
      characters_ ? costOf(query_.text()) : terminal_text::widthOf(query_.text(), options_.encoding);
  terminal_.locate(top_, std::min(width_, static_cast<int>(kPrompt.size()) + queryCells + 1), 1);
}

void DailyMenu::erase() {
  for (int row = top_; row < top_ + reserved_; ++row) blankRow(row);
  terminal_.setColor(kGrey, 0);
  terminal_.locate(top_, 1, -1);
}

/// After a resize: the console keeps the cursor on its row's contents, so the query row is
/// where the cursor is now; the menu is pulled up as far as it must to fit, and every row
/// below its top is blanked (a console that rewraps long rows may have moved parts of them).
void DailyMenu::relayout() {
  fit();
  const int row = terminal_.cursorRow();
  top_ = std::clamp(row > 0 ? row : top_, 1, areaRows_);
  reserved_ = std::min(reserved_, areaRows_ - top_ + 1);
  for (int r = top_; r <= areaRows_; ++r) blankRow(r);
  draw();
}

TypedKey DailyMenu::waitForKey() {
  for (;;) {
    const TypedKey key = terminal_.pollTypedKey();
    if (terminal_.takeResize()) relayout();
    if (key.name != KeyName::none) return key;
    if (!terminal_.inputIsConsole()) return {KeyName::escape};
    terminal_.waitForInput(kWaitMs);
  }
}

void DailyMenu::move(long delta) {
  const long count = static_cast<long>(query_.count());
  if (count == 0) return;
  chosen_ = static_cast<size_t>(std::clamp(static_cast<long>(chosen_) + delta, 0L, count - 1));
  if (chosen_ < scroll_) scroll_ = chosen_;
}

void DailyMenu::queryChanged() { chosen_ = scroll_ = 0; }

/// A typed character in the names' encoding: UTF-8 from its code point, a code page's byte
/// as the console gave it. A character beyond ASCII that comes without its code point (Alt
/// and the keypad's digits) is a byte of the console's code page: code page 437 on a VT
/// console, which UTF-8 names spell with its glyph; a Windows console's own code page, which
/// UTF-8 names cannot spell.
void DailyMenu::appendTyped(TypedKey key) {
  std::string bytes;
  if (options_.encoding == Encoding::codePage || (key.codePoint == 0 && key.ch < 0x80)) {
    if (key.ch != 0) bytes.push_back(static_cast<char>(key.ch));
  } else if (key.codePoint != 0) {
    terminal_text::appendUtf8(bytes, key.codePoint);
  } else {
#ifndef _WIN32
    terminal_text::appendUtf8(bytes, console::cp437::kGlyphs[key.ch]);
#endif
  }
  if (bytes.empty()) return;
  for (const char c : bytes) query_.append(c);
  queryChanged();
}

void DailyMenu::takeBackCharacter() {
  const std::string_view text = query_.text();
  if (text.empty()) return;
  size_t n = 1;
  if (options_.encoding != Encoding::codePage) {
    while (n < text.size() && n < 4 && (static_cast<uint8_t>(text[text.size() - n]) & 0xC0) == 0x80) ++n;
    const terminal_text::Utf8Character c = terminal_text::decodeUtf8(text.substr(text.size() - n));
    if (c.status != terminal_text::Utf8Character::Status::character || c.length != n) n = 1;
  }
  for (; n > 0; --n) query_.backspace();
  queryChanged();
}

/// True when the key ends the menu (outcome then set).
bool DailyMenu::apply(TypedKey key, MenuOutcome& outcome) {
  const long page = std::max(1, entryRows_);
  switch (key.name) {
    case KeyName::enter:
      if (query_.count() == 0) return false;
      outcome.kind = MenuOutcome::chosen;
      outcome.path = std::string(query_.path(query_.ranked(chosen_, 1)[0]));
      return true;
    case KeyName::escape:
    case KeyName::ctrlG:
    case KeyName::close:
      outcome.kind = MenuOutcome::cancelled;
      return true;
    case KeyName::ctrlC:
      outcome.kind = MenuOutcome::interrupted;
      return true;
    case KeyName::up: move(-1); break;
    case KeyName::down: move(1); break;
    case KeyName::pageUp: move(-page); break;
    case KeyName::pageDown: move(page); break;
    case KeyName::home: move(-static_cast<long>(query_.count())); break;
    case KeyName::end: move(static_cast<long>(query_.count())); break;
    case KeyName::left: shift_ = std::min(shift_ + shiftStep(), maxShift_); break;
    case KeyName::right: shift_ = std::max(0, shift_ - shiftStep()); break;
    case KeyName::backspace: takeBackCharacter(); break;
    case KeyName::ctrlU:
      query_.clear();
      queryChanged();
      break;
    default:
      if (key.printable()) appendTyped(key);
      break;
  }
  return false;
}

MenuOutcome DailyMenu::run() {
  MenuOutcome outcome;
  if (!terminal_.outputIsConsole() || !terminal_.inputIsConsole()) return outcome;
  characters_ = options_.encoding != Encoding::codePage && terminal_.printsCharacters();
  headCost_ = costOf(marks_.head);
  tailCost_ = costOf(marks_.tail);
  fit();
  top_ = std::max(1, terminal_.cursorRow());
  terminal_.readInterruptAsKey(true);
  terminal_.reportResizes(true);
#ifndef _WIN32
  platform::signals::setCleanUp(platform::signals::CleanUp::menuRows, eraseOnSignal, nullptr);
#endif
  for (;;) {
    draw();
    if (apply(waitForKey(), outcome)) break;
  }
  erase();
#ifndef _WIN32
  platform::signals::clearCleanUp(platform::signals::CleanUp::menuRows, eraseOnSignal, nullptr);
  g_signalErase.size = 0;
#endif
  terminal_.reportResizes(false);
  terminal_.readInterruptAsKey(false);
  return outcome;
}

}  // namespace

DailyMenuOptions dailyMenuOptions(const char* noColor) {
  DailyMenuOptions options;
  options.colour = noColor == nullptr || *noColor == '\0';
  return options;
}

MenuOutcome runDailyMenu(ConsoleTerminal& terminal, DailyQuery& query, const DailyMenuOptions& options) {
  DailyMenu menu(terminal, query, options);
  return menu.run();
}

}  // namespace picker
