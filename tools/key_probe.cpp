// The key-code probe: for each key pressed, the bytes the terminal sent, the key event the
// console input made of them, and the key text that pollKey gives for it with the name a
// menu reads it as; `q` ends it.
//
//   key_probe
//
// Keys reach pollKey the way the picker's menu gets them: the events go into a console
// model's input queue and the key polling takes them from there.
#include <cstdio>
#include <string>

#include "console_model.h"
#include "key_probe.h"
#include "keyboard.h"
#include "keys.h"

namespace {

std::string hexBytes(const std::string& bytes) {
  std::string out;
  char part[4];
  for (unsigned char b : bytes) {
    std::snprintf(part, sizeof part, "%02x ", b);
    out += part;
  }
  return out.empty() ? "-" : out.substr(0, out.size() - 1);
}

std::string describeEvent(const console::InputRecord& r) {
  if (r.eventType != console::kKeyEvent) return "event " + std::to_string(r.eventType) + " (no key)";
  const console::KeyEventRecord& k = r.keyEvent;
  char line[96];
  std::snprintf(line, sizeof line, "%s vk 0x%02x scan %u ch %u state 0x%04x", k.keyDown ? "down" : "up  ",
                k.virtualKeyCode, k.virtualScanCode, k.asciiChar, static_cast<unsigned>(k.controlKeyState));
  return line;
}

/// A key text as its character codes followed by the name of its typed key ("up", "enter",
/// "character"); "-" for none.
std::string describeKeyText(const Text& key) {
  std::string out;
  for (char c : key) {
    out += std::to_string(static_cast<unsigned char>(c));
    out += ' ';
  }
  return out.empty() ? "-" : out + keys::nameOf(keys::keyFromText(key).name);
}

}  // namespace

int main() {
  if (!key_probe::start()) {
    std::fprintf(stderr, "key_probe: the input is no terminal\n");
    return 1;
  }
  std::printf("Press keys; q ends.\r\n%-24s %-48s %s\r\n", "bytes", "key event", "pollKey");
  std::fflush(stdout);
  console::ConsoleModel model;
  console::Keyboard keyboard(model);
  bool done = false;
  key_probe::KeyInput input;
  while (!done && key_probe::next(input)) {
    std::string bytes = hexBytes(input.bytes);
    if (input.events.empty()) std::printf("%-24s %s\r\n", bytes.c_str(), "(no key: swallowed)");
    for (const console::InputRecord& event : input.events) {
      model.pushInput(event);
      std::string keys;
      for (Text key = keyboard.pollKey(console::ConsoleModel::kInputHandle); !key.empty();
           key = keyboard.pollKey(console::ConsoleModel::kInputHandle)) {
        if (!keys.empty()) keys += ", ";
        keys += describeKeyText(key);
        if (key == Text("q")) done = true;
      }
      std::printf("%-24s %-48s %s\r\n", bytes.c_str(), describeEvent(event).c_str(), keys.empty() ? "-" : keys.c_str());
      bytes.clear();
    }
    std::fflush(stdout);
  }
  key_probe::finish();
  return 0;
}
