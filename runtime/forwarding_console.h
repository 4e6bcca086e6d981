// A console that hands every console function to another one, chosen at each call: the base
// of a provider that keeps a console model and changes only some functions (the POSIX VT
// provider). The provider overrides target() and the functions it does differently.
#pragma once

#include "console_api.h"

namespace console {

// Each override asks target() for a console, passes its arguments on unchanged and returns the
// answer as it is; nothing is kept here between calls. As target() is asked anew every time, a
// provider can switch consoles at run time, but calls that belong together, such as a peek and the
// read after it, then need the same target. A function that a provider overrides works for callers
// of the provider: when the target calls one of its own functions, that call does not come back
// through the override.
class ForwardingConsole : public ConsoleApi {
 public:
  // The handle goes back unchanged to whichever target takes the later calls, so after a switch it
  // must still mean the same there.
  Handle getStdHandle(StdHandle which) override { return target().getStdHandle(which); }
  bool getConsoleMode(Handle h, uint32_t& mode) override { return target().getConsoleMode(h, mode); }
  bool setConsoleMode(Handle h, uint32_t mode) override { return target().setConsoleMode(h, mode); }
  bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) override {
    return target().getConsoleScreenBufferInfo(h, info);
  }
  bool setConsoleCursorPosition(Handle h, Coord position) override {
    return target().setConsoleCursorPosition(h, position);
  }
  bool getConsoleCursorInfo(Handle h, CursorInfo& info) override { return target().getConsoleCursorInfo(h, info); }
  bool setConsoleCursorInfo(Handle h, const CursorInfo& info) override {
    return target().setConsoleCursorInfo(h, info);
  }
  bool setConsoleTextAttribute(Handle h, uint16_t attributes) override {
    return target().setConsoleTextAttribute(h, attributes);
  }
  // writeRegion is passed on by reference, so a change the target makes to it reaches the caller.
  bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override {
    return target().writeConsoleOutputA(h, cells, bufferSize, bufferCoord, writeRegion);
  }
  bool scrollConsoleScreenBufferA(Handle h, const Rect& scroll, const Rect* clip, Coord destination,
                                  const Cell& fill) override {
    return target().scrollConsoleScreenBufferA(h, scroll, clip, destination, fill);
  }
  bool fillConsoleOutputAttribute(Handle h, uint16_t attributes, uint32_t length, Coord at,
                                  uint32_t& written) override {
    return target().fillConsoleOutputAttribute(h, attributes, length, at, written);
  }
  bool fillConsoleOutputCharacterA(Handle h, uint8_t ch, uint32_t length, Coord at, uint32_t& written) override {
    return target().fillConsoleOutputCharacterA(h, ch, length, at, written);
  }
  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override {
    return target().setConsoleWindowInfo(h, absolute, window);
  }
  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override {
    return target().writeFile(h, data, size, written);
  }
  bool beep(uint32_t frequency, uint32_t duration) override { return target().beep(frequency, duration); }
  bool peekConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override {
    return target().peekConsoleInputA(h, record, count);
  }
  // A provider that overrides this or the peek has to keep the two in step, because Keyboard peeks
  // first and reads only after a peek that found an event.
  bool readConsoleInputA(Handle h, InputRecord& record, uint32_t& count) override {
    return target().readConsoleInputA(h, record, count);
  }
  uint32_t mapVirtualKeyA(uint32_t code, uint32_t mapType) override { return target().mapVirtualKeyA(code, mapType); }
  // The registration is the target's: a handler added through one target has to be removed while
  // target() still gives that one.
  bool setConsoleCtrlHandler(CtrlHandler handler, bool add) override {
    return target().setConsoleCtrlHandler(handler, add);
  }
  bool waitForInput(Handle h, int timeoutMs) override { return target().waitForInput(h, timeoutMs); }
  bool cursorPositionKnown(Handle h) override { return target().cursorPositionKnown(h); }
  void learnCursorPosition(Handle h) override { target().learnCursorPosition(h); }

 protected:
  /// The console that takes the call.
  virtual ConsoleApi& target() = 0;
};

}  // namespace console
