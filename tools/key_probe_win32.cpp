// The key-code probe on the Windows console: the console's own key events, read in the input
// mode of the daily menu (processed input off, so Ctrl+C should come as a key event with
// character 3). A Ctrl+C that the console raises as a control event all the same is reported
// as a line of its own and ends nothing; Ctrl+Break keeps the default handling.
#include <atomic>
#include <cstdio>

#include "key_probe.h"

namespace key_probe {

namespace {

console::Handle input() { return console::platformConsole().getStdHandle(console::StdHandle::input); }

uint32_t savedMode = 0;
bool modeSaved = false;
std::atomic<int> ctrlCEvents{0};

bool onCtrlEvent(uint32_t ctrlType) {
  if (ctrlType != console::kCtrlCEvent) return false;
  ++ctrlCEvents;
  return true;
}

/// One line for each Ctrl+C control event since the last call.
void reportCtrlCEvents() {
  for (int n = ctrlCEvents.exchange(0); n > 0; --n) {
    std::printf("%-24s %s\r\n", "-", "control event 0 (Ctrl+C), no key event");
  }
  std::fflush(stdout);
}

}  // namespace

bool start() {
  console::ConsoleApi& c = console::platformConsole();
  if (!c.getConsoleMode(input(), savedMode)) return false;
  modeSaved = true;
  c.setConsoleCtrlHandler(onCtrlEvent, true);
  if (!c.setConsoleMode(input(), savedMode & ~console::kEnableProcessedInput)) return false;
  uint32_t mode = 0;
  c.getConsoleMode(input(), mode);
  std::printf("console input mode 0x%03x (was 0x%03x)\r\n", static_cast<unsigned>(mode), static_cast<unsigned>(savedMode));
  return true;
}

bool next(KeyInput& in) {
  in = KeyInput{};
  console::ConsoleApi& c = console::platformConsole();
  for (;;) {
    reportCtrlCEvents();
    console::InputRecord record;
    uint32_t count = 0;
    if (!c.peekConsoleInputA(input(), record, count)) return false;
    if (count == 0) {
      c.waitForInput(input(), 200);
      continue;
    }
    if (!c.readConsoleInputA(input(), record, count) || count == 0) return false;
    if (record.eventType != console::kKeyEvent) continue;
    in.events.push_back(record);
    return true;
  }
}

void finish() {
  console::ConsoleApi& c = console::platformConsole();
  if (modeSaved) c.setConsoleMode(input(), savedMode);
  c.setConsoleCtrlHandler(onCtrlEvent, false);
}

}  // namespace key_probe
