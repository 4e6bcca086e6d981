// The console functions of the real Windows console: each member forwards to the kernel32 or
// user32 function of the same name, converting between our plain types and the Win32 ones.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "console_api.h"

namespace console {
namespace {

HANDLE native(Handle h) { return reinterpret_cast<HANDLE>(h); }

COORD native(Coord c) {
  COORD r;
  r.X = c.x;
  r.Y = c.y;
  return r;
}

SMALL_RECT native(const Rect& rect) {
  SMALL_RECT r;
  r.Left = rect.left;
  r.Top = rect.top;
  r.Right = rect.right;
  r.Bottom = rect.bottom;
  return r;
}

/// Reverse video as the colours swapped: consoles that ignore the flag still show it.
WORD nativeAttributes(uint16_t attributes) {
  if ((attributes & kReverseVideo) == 0) return attributes;
  const int swapped = ((attributes & 0x0F) << 4) | ((attributes >> 4) & 0x0F);
  return static_cast<WORD>((attributes & ~(kReverseVideo | 0xFF)) | swapped);
}

CHAR_INFO native(const Cell& cell) {
  CHAR_INFO r;
  r.Char.UnicodeChar = 0;
  r.Char.AsciiChar = static_cast<CHAR>(cell.ch);
  r.Attributes = nativeAttributes(cell.attributes);
  return r;
}

CHAR_INFO nativeWide(const Cell& cell) {
  CHAR_INFO r;
  r.Char.UnicodeChar = static_cast<WCHAR>(cell.unicode);
  r.Attributes = nativeAttributes(cell.attributes);
  return r;
}

/// The same key event, as the A and the W reading of one input event give it.
bool sameKeyEvent(const INPUT_RECORD& a, const INPUT_RECORD& w) {
  if (a.EventType != KEY_EVENT || w.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& x = a.Event.KeyEvent;
  const KEY_EVENT_RECORD& y = w.Event.KeyEvent;
  return x.bKeyDown == y.bKeyDown && x.wVirtualKeyCode == y.wVirtualKeyCode &&
         x.wVirtualScanCode == y.wVirtualScanCode && x.dwControlKeyState == y.dwControlKeyState;
}

Coord ours(COORD c) { return Coord{c.X, c.Y}; }

Rect ours(const SMALL_RECT& r) { return Rect{r.Left, r.Top, r.Right, r.Bottom}; }

InputRecord ours(const INPUT_RECORD& record) {
  InputRecord r;
  r.eventType = record.EventType;
  if (record.EventType == KEY_EVENT) {
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    r.keyEvent.keyDown = key.bKeyDown != FALSE;
    r.keyEvent.repeatCount = key.wRepeatCount;
    r.keyEvent.virtualKeyCode = key.wVirtualKeyCode;
    r.keyEvent.virtualScanCode = key.wVirtualScanCode;
    // Only the low byte is defined for the A functions.
    r.keyEvent.asciiChar = static_cast<uint8_t>(key.uChar.AsciiChar);
    r.keyEvent.controlKeyState = key.dwControlKeyState;
  } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    r.windowBufferSize = ours(record.Event.WindowBufferSizeEvent.dwSize);
  }
  return r;
}

// Windows calls a handler through a WINAPI function pointer on a thread of its own, so each
// of our handlers sits in a slot served by a trampoline of that type. The system itself keeps
// the order (last registered, first called).
constexpr std::size_t kHandlerSlots = 4;
std::atomic<CtrlHandler> handlerSlots[kHandlerSlots];

template <std::size_t Slot>
BOOL WINAPI slotTrampoline(DWORD ctrlType) {
  const CtrlHandler handler = handlerSlots[Slot].load();
  return handler != nullptr && handler(ctrlType) ? TRUE : FALSE;
}

using NativeHandler = BOOL(WINAPI*)(DWORD);
const NativeHandler slotTrampolines[kHandlerSlots] = {slotTrampoline<0>, slotTrampoline<1>, slotTrampoline<2>,
                                                      slotTrampoline<3>};

bool addCtrlHandler(CtrlHandler handler) {
  for (std::size_t i = 0; i < kHandlerSlots; ++i) {
    CtrlHandler expected = nullptr;
    if (!handlerSlots[i].compare_exchange_strong(expected, handler)) continue;
    if (SetConsoleCtrlHandler(slotTrampolines[i], TRUE)) return true;
    handlerSlots[i].store(nullptr);
    return false;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

bool removeCtrlHandler(CtrlHandler handler) {
  // The most recent registration goes first, as with the system's own list.
  for (std::size_t i = kHandlerSlots; i-- > 0;) {
    if (handlerSlots[i].load() != handler) continue;
    if (!SetConsoleCtrlHandler(slotTrampolines[i], FALSE)) return false;
    handlerSlots[i].store(nullptr);
    return true;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

class Win32Console final : public ConsoleApi {
 public:
  Handle getStdHandle(StdHandle which) override {
    const DWORD id = which == StdHandle::input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE;
    return reinterpret_cast<Handle>(GetStdHandle(id));
  }

  bool getConsoleMode(Handle h, uint32_t& mode) override {
    DWORD m = 0;
    if (!GetConsoleMode(native(h), &m)) return false;
    mode = m;
    return true;
  }

  bool setConsoleMode(Handle h, uint32_t mode) override { return SetConsoleMode(native(h), mode) != FALSE; }

  bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) override {
    CONSOLE_SCREEN_BUFFER_INFO csbi;
    if (!GetConsoleScreenBufferInfo(native(h), &csbi)) return false;
    info.size = ours(csbi.dwSize);
    info.cursorPosition = ours(csbi.dwCursorPosition);
    info.attributes = csbi.wAttributes;
    info.window = ours(csbi.srWindow);
    info.maximumWindowSize = ours(csbi.dwMaximumWindowSize);
    return true;
  }

  bool setConsoleCursorPosition(Handle h, Coord position) override {
    return SetConsoleCursorPosition(native(h), native(position)) != FALSE;
  }

  bool getConsoleCursorInfo(Handle h, CursorInfo& info) override {
    CONSOLE_CURSOR_INFO cci;
    if (!GetConsoleCursorInfo(native(h), &cci)) return false;
    info.size = cci.dwSize;
    info.visible = cci.bVisible != FALSE;
    return true;
  }

  bool setConsoleCursorInfo(Handle h, const CursorInfo& info) override {
    CONSOLE_CURSOR_INFO cci;
    cci.dwSize = info.size;
    cci.bVisible = info.visible ? TRUE : FALSE;
    return SetConsoleCursorInfo(native(h), &cci) != FALSE;
  }

  bool setConsoleTextAttribute(Handle h, uint16_t attributes) override {
    return SetConsoleTextAttribute(native(h), nativeAttributes(attributes)) != FALSE;
  }

  bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override {
    return writeOutput(h, cells, bufferSize, bufferCoord, writeRegion, false);
  }

  bool writeConsoleOutputW(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override {
    return writeOutput(h, cells, bufferSize, bufferCoord, writeRegion, true);
  }

  uint32_t getConsoleOutputCP() override { return GetConsoleOutputCP(); }

  bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                  const Cell& fill) override {
    const SMALL_RECT scrollRect = native(scroll);
    SMALL_RECT clipRect;
    if (clip != nullptr) clipRect = native(*clip);
    const CHAR_INFO fillCell = native(fill);
    return ScrollConsoleScreenBufferA(native(h), &scrollRect, clip != nullptr ? &clipRect : nullptr,
                                      native(destination), &fillCell) != FALSE;
  }

  bool fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                  uint32_t& written) override {
    DWORD n = 0;
    const BOOL ok = FillConsoleOutputAttribute(native(h), attributes, length, native(at), &n);
    written = n;
    return ok != FALSE;
  }

  bool fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at, uint32_t& written) override {
    DWORD n = 0;
    const BOOL ok = FillConsoleOutputCharacterA(native(h), static_cast<CHAR>(ch), length, native(at), &n);
    written = n;
    return ok != FALSE;
  }

  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override {
    const SMALL_RECT rect = native(window);
    return SetConsoleWindowInfo(native(h), absolute ? TRUE : FALSE, &rect) != FALSE;
  }

  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override {
    DWORD n = 0;
    const BOOL ok = WriteFile(native(h), data, size, &n, nullptr);
    written = n;
    return ok != FALSE;
  }

  bool beep(uint32_t frequency, uint32_t duration) override { return Beep(frequency, duration) != FALSE; }

  bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override {
    INPUT_RECORD r;
    DWORD n = 0;
    if (!PeekConsoleInputA(native(h), &r, 1, &n)) return false;
    count = n;
    if (n > 0) record = ours(r);
    return true;
  }

  /// The event as the A function gives it, with the character of the W reading of it.
  bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override {
    INPUT_RECORD w;
    DWORD wn = 0;
    const bool haveWide = PeekConsoleInputW(native(h), &w, 1, &wn) && wn == 1;
    INPUT_RECORD r;
    DWORD n = 0;
    if (!ReadConsoleInputA(native(h), &r, 1, &n)) return false;
    count = n;
    if (n == 0) return true;
    record = ours(r);
    if (haveWide && sameKeyEvent(r, w)) {
      record.keyEvent.unicodeChar = characterOf(w.Event.KeyEvent.uChar.UnicodeChar, record.keyEvent.keyDown);
    }
    return true;
  }

  uint32_t mapVirtualKeyA(uint32_t code, uint32_t mapType) override { return MapVirtualKeyA(code, mapType); }

  bool setConsoleCtrlHandler(CtrlHandler handler, bool add) override {
    if (handler == nullptr) return SetConsoleCtrlHandler(nullptr, add ? TRUE : FALSE) != FALSE;
    return add ? addCtrlHandler(handler) : removeCtrlHandler(handler);
  }

  bool waitForInput(Handle h, int timeoutMs) override {
    // A file or pipe handle is always signalled; waiting on it would spin the caller's poll
    // loop, so a handle that is no console only sleeps out a bounded timeout.
    DWORD mode = 0;
    if (!GetConsoleMode(native(h), &mode)) {
      if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
      return false;
    }
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(native(h), timeout) == WAIT_OBJECT_0;
  }

 private:
  bool writeOutput(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord, Rect& writeRegion, bool wide) {
    const std::size_t columns = bufferSize.x > 0 ? static_cast<std::size_t>(bufferSize.x) : 0;
    const std::size_t rows = bufferSize.y > 0 ? static_cast<std::size_t>(bufferSize.y) : 0;
    buffer_.clear();
    for (std::size_t i = 0; cells != nullptr && i < columns * rows; ++i) {
      buffer_.push_back(wide ? nativeWide(cells[i]) : native(cells[i]));
    }
    if (buffer_.empty()) buffer_.push_back(native(Cell{}));
    SMALL_RECT region = native(writeRegion);
    const BOOL ok = wide ? WriteConsoleOutputW(native(h), buffer_.data(), native(bufferSize), native(bufferCoord), &region)
                         : WriteConsoleOutputA(native(h), buffer_.data(), native(bufferSize), native(bufferCoord), &region);
    if (ok) writeRegion = ours(region);
    return ok != FALSE;
  }

  /// The code point of a key event's UTF-16 character. A character beyond U+FFFF comes as
  /// two key-down events, one for each surrogate half: the first is kFirstHalfOfCharacter,
  /// the second the whole character.
  uint32_t characterOf(WCHAR unit, bool keyDown) {
    if (!keyDown) return 0;
    const uint32_t u = unit;
    const uint32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (u >= 0xD800 && u <= 0xDBFF) {
      highSurrogate_ = u;
      return kFirstHalfOfCharacter;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00) : 0;
    return u;
  }

  // The cells of the last writeConsoleOutputA or W, kept so that a print allocates nothing.
  std::vector<CHAR_INFO> buffer_;
  uint32_t highSurrogate_ = 0;  // the first half of a character whose second half is next
};

}  // namespace

ConsoleApi& platformConsole() {
  static Win32Console console;
  return console;
}

}  // namespace console
