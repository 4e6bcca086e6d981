// The console functions that the terminal engine and the key polling use, as one interface
// with our own plain types, so that the console can be the real Windows console, an
// in-memory model (tests), or a model mirrored onto a VT terminal (POSIX).
//
// Each function has the documented semantics of the Win32 function of the same name
// (GetStdHandle, GetConsoleMode, ...): coordinates are 0-based buffer coordinates, rectangles
// are inclusive on all four sides, a function returns false on failure.
#pragma once

#include <cstdint>

namespace console {

struct Coord {
  int16_t x = 0;  ///< column
  int16_t y = 0;  ///< row
};

struct Rect {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;
};

// Attribute flags beside the colours (the COMMON_LVB flags of the same values).
constexpr uint16_t kReverseVideo = 0x4000;  ///< foreground and background shown swapped
constexpr uint16_t kUnderscore = 0x8000;    ///< the cell underlined
// The two cells of a wide character written through writeConsoleOutputW: the first one
// (the left half) and the second (the right half), both holding the character.
constexpr uint16_t kLeadingByte = 0x0100;
constexpr uint16_t kTrailingByte = 0x0200;

/// The output code page of UTF-8.
constexpr uint32_t kUtf8CodePage = 65001;

/// One character cell: a byte of the output code page and its attribute; or, written
/// through writeConsoleOutputW, a UTF-16 character.
struct Cell {
  uint8_t ch = ' ';
  uint16_t attributes = 7;
  char16_t unicode = 0;  ///< the UTF-16 character of a cell written wide; 0 for a byte cell
};

struct ScreenBufferInfo {
  Coord size;               ///< dwSize
  Coord cursorPosition;     ///< dwCursorPosition
  uint16_t attributes = 7;  ///< wAttributes
  Rect window;              ///< srWindow
  Coord maximumWindowSize;  ///< dwMaximumWindowSize
};

struct CursorInfo {
  uint32_t size = 25;  ///< percentage of the cell, 1..100
  bool visible = true;
};

struct KeyEventRecord {
  bool keyDown = false;
  uint16_t repeatCount = 1;
  uint16_t virtualKeyCode = 0;
  uint16_t virtualScanCode = 0;
  uint8_t asciiChar = 0;  ///< the character as a byte of the input code page
  uint32_t controlKeyState = 0;
  /// The character as a code point (the console's UnicodeChar): 0 when the key types none.
  /// kFirstHalfOfCharacter on the first of the two events a console reports a character
  /// beyond U+FFFF with (its surrogate halves); the second one has the whole code point.
  uint32_t unicodeChar = 0;
};

inline constexpr uint32_t kFirstHalfOfCharacter = 0xFFFFFFFF;

enum : uint16_t {
  kKeyEvent = 0x0001,
  kMouseEvent = 0x0002,
  kWindowBufferSizeEvent = 0x0004,
  kMenuEvent = 0x0008,
  kFocusEvent = 0x0010,
};

struct InputRecord {
  uint16_t eventType = kKeyEvent;
  KeyEventRecord keyEvent;  ///< meaningful for kKeyEvent only
  Coord windowBufferSize;   ///< the new buffer size; meaningful for kWindowBufferSizeEvent only
};

// dwControlKeyState flags.
enum : uint32_t {
  kRightAltPressed = 0x0001,
  kLeftAltPressed = 0x0002,
  kRightCtrlPressed = 0x0004,
  kLeftCtrlPressed = 0x0008,
  kShiftPressed = 0x0010,
  kNumLockOn = 0x0020,
  kScrollLockOn = 0x0040,
  kCapsLockOn = 0x0080,
  kEnhancedKey = 0x0100,
};

// Console control events.
enum : uint32_t {
  kCtrlCEvent = 0,
  kCtrlBreakEvent = 1,
  kCtrlCloseEvent = 2,
  kCtrlLogoffEvent = 5,
  kCtrlShutdownEvent = 6,
};

// Input mode flags (GetConsoleMode / SetConsoleMode on the input).
constexpr uint32_t kEnableProcessedInput = 0x0001;  ///< Ctrl+C is a control event, not a key
constexpr uint32_t kEnableLineInput = 0x0002;
constexpr uint32_t kEnableEchoInput = 0x0004;
constexpr uint32_t kEnableWindowInput = 0x0008;  ///< buffer-size changes come as input events
constexpr uint32_t kEnableMouseInput = 0x0010;
constexpr uint32_t kEnableInsertMode = 0x0020;
constexpr uint32_t kEnableQuickEditMode = 0x0040;
constexpr uint32_t kEnableExtendedFlags = 0x0080;
constexpr uint32_t kEnableAutoPosition = 0x0100;
// Output mode flags.
constexpr uint32_t kEnableProcessedOutput = 0x0001;  ///< 7, 8, 9, 10, 13 act as controls
constexpr uint32_t kEnableWrapAtEolOutput = 0x0002;  ///< output continues on the next row
constexpr uint32_t kMapVkToChar = 2;

/// A console handle as GetStdHandle gives it; kNoHandle when the process has none.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = 0;
constexpr Handle kInvalidHandle = -1;

enum class StdHandle { input, output };

/// A control handler: true when it handled the event. It may run on another thread.
using CtrlHandler = bool (*)(uint32_t ctrlType);

class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;

  virtual Handle getStdHandle(StdHandle which) = 0;
  virtual bool getConsoleMode(Handle h, uint32_t& mode) = 0;
  virtual bool setConsoleMode(Handle h, uint32_t mode) = 0;

  virtual bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) = 0;
  virtual bool setConsoleCursorPosition(Handle h, Coord position) = 0;
  virtual bool getConsoleCursorInfo(Handle h, CursorInfo& info) = 0;
  virtual bool setConsoleCursorInfo(Handle h, const CursorInfo& info) = 0;
  virtual bool setConsoleTextAttribute(Handle h, uint16_t attributes) = 0;
  /// cells is a row-major array of bufferSize.x by bufferSize.y cells; writeRegion is the
  /// destination on input and the rectangle actually written on return.
  virtual bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                                   Rect& writeRegion) = 0;
  /// The same with each cell's UTF-16 character (Cell::unicode; ch is not used); a wide
  /// character takes two cells, kLeadingByte and kTrailingByte. A provider without wide
  /// output fails.
  virtual bool writeConsoleOutputW(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                                   Rect& writeRegion) {
    (void)h, (void)cells, (void)bufferSize, (void)bufferCoord, (void)writeRegion;
    return false;
  }
  /// The output code page (GetConsoleOutputCP); 0 for a provider that has none (a VT
  /// terminal, whose cells hold the bytes the terminal shows).
  virtual uint32_t getConsoleOutputCP() { return 0; }
  /// clip may be nullptr (the whole buffer).
  virtual bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                          const Cell& fill) = 0;
  virtual bool fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                          uint32_t& written) = 0;
  virtual bool fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at,
                                           uint32_t& written) = 0;
  virtual bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) = 0;
  virtual bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) = 0;
  virtual bool beep(uint32_t frequency, uint32_t duration) = 0;

  /// Looks at up to one pending input event without removing it; never waits. count is 0
  /// when none is pending.
  virtual bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) = 0;
  /// Removes one pending input event.
  virtual bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) = 0;
  virtual uint32_t mapVirtualKeyA(uint32_t code, uint32_t mapType) = 0;
  virtual bool setConsoleCtrlHandler(CtrlHandler handler, bool add) = 0;

  /// Sleeps until an input event is pending on h or timeoutMs have passed
  /// (WaitForSingleObject on Windows, poll on POSIX). Output gathered so far reaches the
  /// screen first. Returns true when input is pending.
  virtual bool waitForInput(Handle h, int timeoutMs) = 0;

  /// False while the provider does not know where the cursor of output h is: a VT
  /// terminal learns that only by asking the terminal, whose reply waits behind the keys
  /// typed ahead. The Win32 console and the model always know it.
  virtual bool cursorPositionKnown(Handle h) {
    (void)h;
    return true;
  }
  /// The caller is about to rely on the cursor position getConsoleScreenBufferInfo gives
  /// (to print at it, or to read its row): a provider that does not know it asks its device
  /// now. Callers that only hide or show the cursor never call it, so they read no input.
  virtual void learnCursorPosition(Handle h) { (void)h; }
};

/// The console of the real platform: the Win32 console on Windows, the VT terminal on POSIX.
ConsoleApi& platformConsole();

/// True when the process's console shows text as UTF-8: a VT terminal (POSIX), a Windows
/// console whose output code page is 65001. False for a Windows console of an 8-bit code
/// page, whose cells show each byte as a character of that code page.
bool outputIsUtf8();

}  // namespace console
