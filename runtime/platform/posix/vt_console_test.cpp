#include "vt_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_terminal.h"
#include "keys.h"
#include "system_services.h"
#include "terminal_text.h"
#include "vt_cp437.h"

namespace console {
namespace {

/// A small xterm-like screen that plays back what the provider writes: CUP, SGR, DECTCEM,
/// DECAWM, EL, ED, LF (scrolling at the bottom into a history), BEL and UTF-8 text.
/// Anything else it does not know fails the test, so the provider may send nothing more.
struct Screen {
  struct Glyph {
    uint32_t cp = '#';  // what the shell left before the program started
    uint16_t attributes = 7;
  };
  int width, height;
  std::vector<Glyph> cells;
  std::vector<std::vector<Glyph>> history;
  int x = 0, y = 0;
  uint16_t attributes = 7;
  bool cursorVisible = true;
  bool autowrap = true;
  int bells = 0;

  Screen(int w, int h) : width(w), height(h), cells(static_cast<size_t>(w) * h) {}
  Glyph& at(int cx, int cy) { return cells[static_cast<size_t>(cy) * width + cx]; }

  static int consoleColour(int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

  void sgr(const std::vector<int>& params) {
    for (int p : params) {
      if (p == 0) attributes = 7;
      else if (p >= 30 && p <= 37) attributes = static_cast<uint16_t>((attributes & 0xF0) | consoleColour(p - 30));
      else if (p >= 90 && p <= 97) attributes = static_cast<uint16_t>((attributes & 0xF0) | (8 + consoleColour(p - 90)));
      else if (p >= 40 && p <= 47) attributes = static_cast<uint16_t>((attributes & 0x0F) | consoleColour(p - 40) << 4);
      else if (p >= 100 && p <= 107) attributes = static_cast<uint16_t>((attributes & 0x0F) | (8 + consoleColour(p - 100)) << 4);
      else ADD_FAILURE() << "unexpected SGR " << p;
    }
  }

  void lineFeed() {
    if (y < height - 1) {
      ++y;
      return;
    }
    history.emplace_back(cells.begin(), cells.begin() + width);
    cells.erase(cells.begin(), cells.begin() + width);
    cells.resize(static_cast<size_t>(width) * height, Glyph{' ', 7});
  }

  void put(uint32_t cp) {
    ASSERT_LT(x, width);
    at(x, y) = Glyph{cp, attributes};
    if (x < width - 1) ++x;
    else ASSERT_FALSE(autowrap) << "a write into the last column with autowrap on";
  }

  void play(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
      const uint8_t b = p[i];
      if (b == 0x1B) {
        ASSERT_LT(i + 1, n);
        ASSERT_EQ(p[i + 1], '[') << "only CSI sequences are sent";
        size_t j = i + 2;
        const bool priv = j < n && p[j] == '?';
        if (priv) ++j;
        std::vector<int> params;
        int value = -1;
        while (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';')) {
          if (p[j] == ';') {
            params.push_back(value < 0 ? 0 : value);
            value = -1;
          } else {
            value = (value < 0 ? 0 : value) * 10 + (p[j] - '0');
          }
          ++j;
        }
        if (value >= 0) params.push_back(value);
        ASSERT_LT(j, n);
        const char f = static_cast<char>(p[j]);
        if (priv && (f == 'h' || f == 'l')) {
          ASSERT_EQ(params.size(), 1u);
          if (params[0] == 25) cursorVisible = f == 'h';
          else if (params[0] == 7) autowrap = f == 'h';
          else ADD_FAILURE() << "unexpected mode " << params[0];
        } else if (f == 'H') {
          y = (params.size() > 0 ? params[0] : 1) - 1;
          x = (params.size() > 1 ? params[1] : 1) - 1;
          EXPECT_TRUE(x >= 0 && x < width && y >= 0 && y < height);
        } else if (f == 'm') {
          sgr(params.empty() ? std::vector<int>{0} : params);
        } else if (f == 'K') {
          for (int k = x; k < width; ++k) at(k, y) = Glyph{' ', attributes};
        } else if (f == 'J') {
          for (Glyph& g : cells) g = Glyph{' ', 7};
        } else {
          ADD_FAILURE() << "unexpected CSI final " << f;
        }
        i = j + 1;
      } else if (b == '\n') {
        lineFeed();
        ++i;
      } else if (b == '\a') {
        ++bells;
        ++i;
      } else if (b == '\r') {
        x = 0;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "raw control byte " << int(b);
        ++i;
      } else if (b < 0x80) {
        put(b);
        ++i;
      } else {
        const terminal_text::Utf8Character c =
            terminal_text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(p + i), n - i));
        ASSERT_EQ(c.status, terminal_text::Utf8Character::Status::character) << "ill-formed UTF-8 sent at " << i;
        EXPECT_FALSE(c.codePoint >= 0x80 && c.codePoint < 0xA0) << "a C1 control sent";
        put(c.codePoint);
        i += c.length;
      }
    }
  }

  std::string rowUtf8(int row) {
    std::string s;
    for (int k = 0; k < width; ++k) terminal_text::appendUtf8(s, at(k, row).cp);
    return s;
  }
};

/// A test terminal whose writes are kept and played on a Screen.
struct Tty {
  std::vector<std::string> writes;
  Screen screen;
  VtConsole console;
  Handle out;

  Tty(int w, int h)
      : screen(w, h), console(w, h, [this](std::string_view bytes) {
          writes.emplace_back(bytes);
          screen.play(bytes);
        }) {
    out = console.getStdHandle(StdHandle::output);
  }

  void write(int cx, int cy, const std::string& text, uint16_t attributes = 7) {
    std::vector<Cell> cells;
    for (char c : text) cells.push_back(Cell{static_cast<uint8_t>(c), attributes});
    Rect region{static_cast<int16_t>(cx), static_cast<int16_t>(cy), static_cast<int16_t>(cx + text.size() - 1),
                static_cast<int16_t>(cy)};
    ASSERT_TRUE(console.writeConsoleOutputA(out, cells.data(), Coord{static_cast<int16_t>(text.size()), 1}, Coord{0, 0},
                                            region));
  }

  /// The screen shows every cell of the model as its glyph, in its attribute; a blank the
  /// program never wrote may still show what the shell left there.
  void expectScreenMatchesModel(int fromRow = 0) {
    for (int cy = fromRow; cy < screen.height; ++cy) {
      for (int cx = 0; cx < screen.width; ++cx) {
        const Cell& c = console.model().cell(cx, cy);
        if (screen.at(cx, cy).cp == '#' && c.ch == ' ' && c.attributes == 7) continue;
        ASSERT_EQ(screen.at(cx, cy).cp, cp437::kGlyphs[c.ch]) << "at " << cx << "," << cy;
        ASSERT_EQ(screen.at(cx, cy).attributes, c.attributes & 0xFF) << "at " << cx << "," << cy;
      }
    }
    EXPECT_EQ(screen.x, console.model().cursor().x);
    EXPECT_EQ(screen.y, console.model().cursor().y);
    EXPECT_EQ(screen.cursorVisible, console.model().cursorVisible());
    EXPECT_TRUE(screen.autowrap);
    EXPECT_EQ(screen.attributes, 7) << "every write ends in the default colours";
  }
};

TEST(VtConsoleOutput, AttributesBecomeSgrColours) {
  const struct {
    uint16_t attributes;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},          {0x00, "\x1b[0;30;40m"},  {0x01, "\x1b[0;34;40m"},   {0x02, "\x1b[0;32;40m"},
      {0x04, "\x1b[0;31;40m"},    {0x06, "\x1b[0;33;40m"},  {0x0A, "\x1b[0;92;40m"},   {0x0C, "\x1b[0;91;40m"},
      {0x0F, "\x1b[0;97;40m"},    {0x08, "\x1b[0;90;40m"},  {0x1E, "\x1b[0;93;44m"},   {0x4F, "\x1b[0;97;41m"},
      {0x70, "\x1b[0;30;47m"},    {0x88, "\x1b[0;90;100m"}, {0xF0, "\x1b[0;30;107m"},  {0x3B, "\x1b[0;96;46m"},
      {0x0C07, "\x1b[0m"},  // the grid bits are not shown
      {0x4007, "\x1b[0;7m"},     {0x8007, "\x1b[0;4m"},     {0xC01E, "\x1b[0;93;44;4;7m"},
  };
  for (const auto& c : cases) EXPECT_EQ(sgrForAttribute(c.attributes), c.sgr) << std::hex << c.attributes;
}

TEST(VtConsoleOutput, EveryCellByteShowsAsAGlyphNeverAsAControl) {
  const struct {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "\u263A"}, {0x07, "\u2022"}, {0x08, "\u25D8"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
      {0x1B, "\u2190"}, {0x1E, "\u25B2"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"}, {'A', "A"}, {0x82, "\u00E9"},
      {0x9B, "\u00A2"}, {0xB3, "\u2502"}, {0xDB, "\u2588"}, {0xFF, "?"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendCellGlyph(out, c.byte);
    EXPECT_EQ(out, c.utf8) << int(c.byte);
  }
  // All 256 bytes through the renderer: the played-back screen rejects any raw control byte,
  // ill-formed UTF-8 or C1 control, and must show each byte's glyph.
  Tty tty(64, 6);
  for (int row = 0; row < 4; ++row) {
    std::string bytes;
    for (int b = row * 64; b < row * 64 + 64; ++b) bytes += static_cast<char>(b);
    tty.write(0, row, bytes, 0x1E);
  }
  tty.console.flush();
  ASSERT_EQ(tty.writes.size(), 1u);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(tty.screen.at(b % 64, b / 64).cp, b == 0xFF ? uint32_t{'?'} : cp437::kGlyphs[b]) << b;
  }
}

TEST(VtConsoleOutput, InvisibleCharactersShowAPlaceholderInEachOfTheirCells) {
  // A right-to-left override (3 bytes) and a zero-width space keep one cell a byte, each a
  // placeholder; in a row of UTF-8 text and in a row of bytes alike. The rest is unchanged.
  const struct {
    const char* name;
    std::string in, shown;
  } cases[] = {
      {"bytes", "/a\xe2\x80\xae" "b\xe2\x80\x8b\x82\xff", "/a???b???\u00e9?"},
      {"UTF-8 text", "/\xc3\xa9\xe2\x80\xae" "b\xef\xbb\xbf", "/\u00e9???b???"},
  };
  for (const auto& c : cases) {
    Tty tty(20, 2);
    tty.write(0, 0, c.in + std::string(20 - c.in.size(), ' '));
    tty.console.flush();
    EXPECT_EQ(tty.screen.rowUtf8(0).substr(0, std::string(c.shown).size()), c.shown) << c.name;
  }
}

TEST(VtConsoleOutput, Utf8TextPassesAsTextAndLeavesNothingBehind) {
  Tty tty(20, 4);
  tty.write(0, 0, "XXXXXXXXXXXXXXXXXXXX");
  tty.console.flush();
  tty.write(0, 0, "caf\xc3\xa9 \xe2\x94\x82 ok         ");  // 20 bytes, 17 columns
  tty.console.flush();
  EXPECT_EQ(tty.screen.rowUtf8(0), "caf\u00e9 \u2502 ok" + std::string(11, ' '));
  // Back to plain bytes: the row is whole again, column for column.
  tty.write(0, 0, "abcdefghijklmnopqrst");
  tty.console.flush();
  EXPECT_EQ(tty.screen.rowUtf8(0), "abcdefghijklmnopqrst");
  // A C1 control encoded as UTF-8, and a lone lead byte, show as the bytes' glyphs.
  tty.write(0, 1, "\xc2\x9b" "1m\xc3");
  tty.console.flush();
  EXPECT_EQ(tty.screen.rowUtf8(1).substr(0, 11), "\u252c\u00a21m\u251c#");
}

TEST(VtConsoleOutput, OnlyWrittenCellsAreSentAndOnlyOnce) {
  Tty tty(30, 5);
  tty.write(3, 1, "abc", 0x0A);
  tty.console.flush();
  ASSERT_EQ(tty.writes.size(), 1u);
  // Cells the program never wrote keep what the shell left there.
  EXPECT_EQ(tty.screen.rowUtf8(1), "###abc" + std::string(24, '#'));
  EXPECT_EQ(tty.screen.at(4, 1).attributes, 0x0A);
  EXPECT_EQ(tty.screen.rowUtf8(0), std::string(30, '#'));

  // The same cells again: nothing to send at all.
  tty.write(3, 1, "abc", 0x0A);
  tty.console.flush();
  EXPECT_EQ(tty.writes.size(), 1u);

  // One cell changed: only it goes out.
  tty.write(3, 1, "aXc", 0x0A);
  tty.console.flush();
  ASSERT_EQ(tty.writes.size(), 2u);
  EXPECT_EQ(tty.writes[1].find("a"), std::string::npos);
  EXPECT_NE(tty.writes[1].find("X"), std::string::npos);
  tty.expectScreenMatchesModel(1);
}

TEST(VtConsoleOutput, LastColumnAndBottomRightNeverScroll) {
  Tty tty(10, 3);
  tty.write(0, 2, "0123456789");
  tty.write(0, 0, "abcdefghij");
  ASSERT_TRUE(tty.console.setConsoleCursorPosition(tty.out, Coord{9, 2}));
  tty.console.flush();
  EXPECT_TRUE(tty.screen.history.empty());
  EXPECT_EQ(tty.screen.rowUtf8(2), "0123456789");
  tty.expectScreenMatchesModel(2);
}

TEST(VtConsoleOutput, CursorAndVisibilityFollowTheModel) {
  Tty tty(10, 3);
  ASSERT_TRUE(tty.console.setConsoleCursorInfo(tty.out, CursorInfo{25, false}));
  ASSERT_TRUE(tty.console.setConsoleCursorPosition(tty.out, Coord{4, 1}));
  tty.console.flush();
  EXPECT_FALSE(tty.screen.cursorVisible);
  EXPECT_EQ(tty.screen.x, 4);
  EXPECT_EQ(tty.screen.y, 1);
  EXPECT_FALSE(tty.console.setConsoleCursorPosition(tty.out, Coord{10, 1}));  // outside: nothing sent
  tty.console.flush();
  EXPECT_EQ(tty.screen.x, 4);
  ASSERT_TRUE(tty.console.setConsoleCursorInfo(tty.out, CursorInfo{25, true}));
  ASSERT_TRUE(tty.console.beep(1000, 250));
  tty.console.flush();
  EXPECT_TRUE(tty.screen.cursorVisible);
  EXPECT_EQ(tty.screen.bells, 1);
}

TEST(VtConsoleOutput, WholeScreenScrollGoesToTheHistory) {
  Tty tty(10, 4);
  tty.write(0, 0, "row0");
  tty.write(0, 1, "row1");
  tty.write(0, 3, "row3", 0x1E);
  tty.console.flush();
  const Rect scroll{0, 2, 9, 3};
  ASSERT_TRUE(tty.console.scrollConsoleScreenBufferA(tty.out, scroll, nullptr, Coord{0, 0}, Cell{' ', 0x1E}));
  tty.write(0, 3, "new");
  tty.console.flush();
  ASSERT_EQ(tty.screen.history.size(), 2u);
  EXPECT_EQ(tty.screen.history[0][3].cp, '0');
  EXPECT_EQ(tty.screen.history[1][3].cp, '1');
  tty.expectScreenMatchesModel(1);
  // Row 0 held a row the shell had left ("#"), moved up unchanged by the terminal itself.
  EXPECT_EQ(tty.screen.rowUtf8(0), std::string(10, '#'));
  // A partial scroll is repainted from the model instead.
  const Rect part{0, 1, 4, 3};
  ASSERT_TRUE(tty.console.scrollConsoleScreenBufferA(tty.out, part, nullptr, Coord{0, 0}, Cell{'.', 0x4F}));
  tty.console.flush();
  EXPECT_EQ(tty.screen.history.size(), 2u);
  tty.expectScreenMatchesModel(0);
}

TEST(VtConsoleOutput, MenuRepaintIsOneWriteAndAnUnchangedRepaintSendsNothing) {
  Tty tty(80, 25);
  SystemServices services;
  ConsoleTerminal terminal(tty.console, services);
  auto paint = [&](int highlight) {
    for (int row = 1; row <= 20; ++row) {
      terminal.locate(row, 1, -1);
      terminal.setColor(row == highlight ? 10 : 7, 0);
      std::string line = "entry " + std::to_string(row) + " c:\\some\\directory";
      line.resize(80, ' ');
      terminal.print(Text(line));
    }
    terminal.locate(21, 1, -1);
    terminal.waitForInput(0);
  };
  terminal.locate(0, 0, 0);
  ASSERT_EQ(tty.writes.size(), 1u) << "hiding the cursor reaches the terminal at once";
  EXPECT_NE(tty.writes[0].find("\x1b[?25l"), std::string::npos);
  paint(1);
  ASSERT_EQ(tty.writes.size(), 2u);
  tty.expectScreenMatchesModel();
  paint(1);
  EXPECT_EQ(tty.writes.size(), 2u);
  paint(2);
  ASSERT_EQ(tty.writes.size(), 3u);
  EXPECT_LT(tty.writes[2].size(), 2u * 80 + 100) << "only the two rows whose colour changed";
  tty.expectScreenMatchesModel();
}

TEST(VtConsoleOutput, RepaintAfterContinueRestoresTheScreen) {
  Tty tty(10, 3);
  tty.write(0, 1, "menu", 0x0A);
  tty.console.flush();
  tty.screen.play("\x1b[1;1Hjunk\x1b[2;3Hjunk");  // what the shell printed while the program was stopped
  tty.console.repaintAll();
  tty.console.flush();
  tty.expectScreenMatchesModel();
}

TEST(VtConsoleOutput, AResizeRepaintsTheModelWithNoStaleRows) {
  Tty tty(20, 6);
  for (int row = 0; row < 6; ++row) tty.write(0, row, "row " + std::to_string(row) + " of the menu", row == 2 ? 0x0A : 7);
  ASSERT_TRUE(tty.console.setConsoleCursorPosition(tty.out, Coord{0, 5}));
  tty.console.flush();
  // The terminal got narrower and shorter and shows what it likes of the old rows ('#').
  tty.screen = Screen(12, 4);
  tty.console.terminalResized(12, 4);
  InputRecord r;
  uint32_t count = 0;
  ASSERT_TRUE(tty.console.peekConsoleInputA(tty.console.getStdHandle(StdHandle::input), r, count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(r.eventType, kWindowBufferSizeEvent);
  EXPECT_EQ(r.windowBufferSize.x, 12);
  EXPECT_EQ(r.windowBufferSize.y, 4);
  tty.console.flush();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 12; ++x) ASSERT_NE(tty.screen.at(x, y).cp, uint32_t{'#'}) << "stale cell at " << x << "," << y;
  }
  tty.expectScreenMatchesModel();
  // And wider again.
  tty.screen = Screen(30, 8);
  tty.console.terminalResized(30, 8);
  tty.console.flush();
  for (int y = 0; y < 8; ++y) EXPECT_EQ(tty.screen.rowUtf8(y).find('#'), std::string::npos) << "row " << y;
  tty.expectScreenMatchesModel();
}

TEST(VtConsoleOutput, ControlBytesOfTextForADumbTerminalBecomeQuestionMarks) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain", "/home/me/src", "/home/me/src"},
      {"title and clear", "a\x1b]2;x\x07" "b\x1b[2J", "a?]2;x?b?[2J"},
      {"C0 and DEL", std::string("\x00\x01\r\n\t\x7f", 6), "??????"},
      {"8-bit CSI", "\x9b" "2J", "?2J"},
      {"C1 as UTF-8", "\xc2\x9b" "2J\xc2\x85", "?2J?"},
      {"UTF-8 text", "caf\xc3\xa9 \xe2\x94\x82 \xc4\x80", "caf\xc3\xa9 \xe2\x94\x82 \xc4\x80"},
      {"stray bytes from 0xA0, 0xFF replaced", "\xa9\xff\xc3", "\xa9?\xc3"},
      {"bidi override and zero-width space", "a\xe2\x80\xae" "b\xe2\x80\x8b", "a?b?"},
      {"overlong ESC", "\xc0\x9b", "\xc0?"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceControlBytes(c.in), c.out) << c.name;
}

TEST(VtConsoleInput, DecodedKeysArePendingInputAndLoneEscapeWaits) {
  Tty tty(10, 3);
  const Handle in = tty.console.getStdHandle(StdHandle::input);
  tty.console.feedInput("\x1b[A\x1b");
  InputRecord r;
  uint32_t count = 0;
  ASSERT_TRUE(tty.console.readConsoleInputA(in, r, count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(r.keyEvent.virtualKeyCode, keys::kUp.virtualKey);
  ASSERT_TRUE(tty.console.peekConsoleInputA(in, r, count));
  EXPECT_EQ(count, 0u);
  tty.console.inputWaitPassed();
  ASSERT_TRUE(tty.console.peekConsoleInputA(in, r, count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(r.keyEvent.asciiChar, 27);
  EXPECT_EQ(tty.console.mapVirtualKeyA('A', kMapVkToChar), uint32_t{'A'});
}


/// A child process on a pseudo-terminal of its own. The constructor opens the terminal
/// (ok() tells whether it could); start() forks a child whose session has the slave as its
/// controlling terminal and as its standard input and output (TERM=xterm), and which exits
/// with what body gives. The parent reads what the child writes into output. A child still
/// running at the end is killed.
class PtyChild {
 public:
  PtyChild() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slaveName_ = ptsname(master_);
  }
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeMaster();
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool ok() const { return !slaveName_.empty(); }
  int master() const { return master_; }
  pid_t pid() const { return pid_; }
  const std::string& slaveName() const { return slaveName_; }

  bool start(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ != 0) return pid_ > 0;
    close(master_);
    setsid();
    const int slave = open(slaveName_.c_str(), O_RDWR);
    if (slave < 0) _exit(3);
    dup2(slave, 0);
    dup2(slave, 1);
    if (slave > 1) close(slave);
    setenv("TERM", "xterm", 1);
    _exit(body());
  }

  /// Reads what the child writes for ms milliseconds, or until its terminal is gone. With the
  /// master closed it only waits.
  void readFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (master_ < 0) {
        std::this_thread::sleep_until(end);
        return;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      output.append(buffer, static_cast<size_t>(n));
    }
  }
  /// Reads until output holds text, for at most ms milliseconds; true when it does.
  bool readUntil(const std::string& text, int ms) {
    for (int waited = 0; waited < ms && output.find(text) == std::string::npos; waited += 50) readFor(50);
    return output.find(text) != std::string::npos;
  }
  /// Waits at most ms milliseconds for the child to end, reading meanwhile: its wait status,
  /// or nothing when it had to be killed.
  std::optional<int> waitForEnd(int ms) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 50) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      readFor(50);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::nullopt;
  }
  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  std::string output;

 private:
  int master_ = -1;
  std::string slaveName_;
  pid_t pid_ = -1;
};

TEST(VtConsoleTty, InterruptDuringAFrameLeavesTheTerminalAsItWas) {
  // A child draws frames on a pseudo-terminal that nobody reads, so it blocks in the middle
  // of one; Ctrl+C then ends it. Its last bytes must put autowrap and colours back, and
  // the tty must be in its old modes again.
  PtyChild pty;
  ASSERT_TRUE(pty.ok());
  const int slaveKeeper = open(pty.slaveName().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slaveKeeper, 0);
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 200;
  ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slaveKeeper, &before), 0);

  ASSERT_TRUE(pty.start([&]() -> int {
    signal(SIGINT, SIG_DFL);
    VtConsole c;
    const Handle out = c.getStdHandle(StdHandle::output);
    std::vector<Cell> cells(static_cast<size_t>(ws.ws_col) * ws.ws_row);
    for (uint8_t frame = 0;; ++frame) {
      for (Cell& cell : cells) cell = Cell{static_cast<uint8_t>(frame % 2 ? 0xDB : 0xB0), 0x1E};
      Rect region{0, 0, static_cast<int16_t>(ws.ws_col - 1), static_cast<int16_t>(ws.ws_row - 1)};
      c.writeConsoleOutputA(out, cells.data(), {static_cast<int16_t>(ws.ws_col), static_cast<int16_t>(ws.ws_row)},
                            {0, 0}, region);
      c.flush();
    }
  }));

  // Answer nothing to the cursor query; once the first frame has begun, stop reading so
  // that the child fills the tty and blocks inside a frame.
  pty.readUntil("\x1b[?7l", 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pty.pid(), SIGINT);
  const std::optional<int> status = pty.waitForEnd(5000);
  ASSERT_TRUE(status.has_value()) << "the child did not end on SIGINT";
  pty.readFor(100);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
  const size_t off = pty.output.rfind("\x1b[?7l");
  ASSERT_NE(off, std::string::npos) << "the child drew nothing";
  const std::string tail = pty.output.substr(off);
  EXPECT_NE(tail.find("\x1b[?7h"), std::string::npos) << "autowrap left off";
  EXPECT_NE(tail.find("\x1b[0m"), std::string::npos) << "colours left set";
  termios after{};
  ASSERT_EQ(tcgetattr(slaveKeeper, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(slaveKeeper);
}

TEST(VtConsoleTty, CloseOrShutDownBeforeTheMenuEndsByTheSignalWithTheCursorShown) {
  // The program has hidden the cursor and is still reading its list (it waits for no key):
  // SIGTERM and SIGHUP end it at once, by that signal, and the cursor is shown again.
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(testing::Message() << "signal " << sig);
    PtyChild pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.start([sig]() -> int {
      signal(sig, SIG_DFL);
      VtConsole c;
      c.setConsoleCursorInfo(c.getStdHandle(StdHandle::output), CursorInfo{25, false});
      for (;;) pause();  // reading the list
    }));
    ASSERT_TRUE(pty.readUntil("\x1b[?25l", 10000)) << "the cursor was never hidden";
    EXPECT_EQ(pty.output.find("\x1b[6n"), std::string::npos) << "the cursor position was asked without a menu";
    const size_t beforeSignal = pty.output.size();
    kill(pty.pid(), sig);
    const std::optional<int> status = pty.waitForEnd(5000);
    ASSERT_TRUE(status.has_value()) << "the signal was swallowed: the run went on";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
    pty.readFor(100);
    EXPECT_NE(pty.output.find("\x1b[?25h", beforeSignal), std::string::npos) << "the cursor stays hidden";
  }
}

TEST(VtConsoleTty, AHungUpInputIsNoConsoleWhenTheHangUpSignalIsIgnored) {
  // Under nohup the terminal's closing sends no usable SIGHUP; the input then must stop
  // being a console, so that a program waiting for a key ends instead of waiting forever.
  PtyChild pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.start([]() -> int {
    signal(SIGHUP, SIG_IGN);
    VtConsole c;
    const Handle in = c.getStdHandle(StdHandle::input);
    uint32_t mode = 0;
    for (int i = 0; i < 100; ++i) {  // about 5 seconds
      InputRecord r;
      uint32_t count = 0;
      c.peekConsoleInputA(in, r, count);
      if (!c.getConsoleMode(in, mode)) return 0;
      c.waitForInput(in, 50);
    }
    return 1;
  }));
  // Let the child start, then hang the terminal up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pty.closeMaster();
  const std::optional<int> status = pty.waitForEnd(20000);
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "the input still counts as a console after the hang-up";
}

}  // namespace
}  // namespace console
