// The key-code probe on the Windows console: the console's own key events.
#include "key_probe.h"

namespace key_probe {

namespace {

console::Handle input() { return console::platformConsole().getStdHandle(console::StdHandle::input); }

}  // namespace

bool start() {
  uint32_t mode = 0;
  console::ConsoleApi& c = console::platformConsole();
  if (!c.getConsoleMode(input(), mode)) return false;
  return c.setConsoleMode(input(), mode | console::kEnableProcessedInput);
}

bool next(KeyInput& in) {
  in = KeyInput{};
  console::ConsoleApi& c = console::platformConsole();
  for (;;) {
    console::InputRecord record;
    uint32_t count = 0;
    if (!c.peekConsoleInputA(input(), record, count)) return false;
    if (count == 0) {
      c.waitForInput(input(), 1000);
      continue;
    }
    if (!c.readConsoleInputA(input(), record, count) || count == 0) return false;
    if (record.eventType != console::kKeyEvent) continue;
    in.events.push_back(record);
    return true;
  }
}

void finish() {}

}  // namespace key_probe
