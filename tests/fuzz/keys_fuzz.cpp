// The VT key decoder and the key translation on arbitrary input: nothing crashes, the
// decoder makes at most one key press of each byte it is fed, every record it makes is a
// single press or release, and key polling queues at most one key for each console key
// event, each a well-formed key text.
//
// Input: the first byte chooses how the rest is cut into the decoder's feeds (1 to 16
// bytes each, whether the Escape wait passes between feeds, and whether a reply to the
// cursor position query is awaited); the second half of the input is also read as raw key
// events (8 bytes each) for the key translation itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console_model.h"
#include "keyboard.h"
#include "platform/posix/vt_input.h"

namespace {

void checkKeyText(const Text& key) {
  if (key.size() == 1) return;
  if (key.size() != 2 || static_cast<uint8_t>(key[0]) != 255 || key[1] == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + (data[0] & 15);
  const bool timeoutBetween = (data[0] & 16) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  console::VtInputDecoder decoder;
  if (data[0] & 32) decoder.expectCursorReport();
  console::ConsoleModel model;
  size_t presses = 0;
  size_t events = 0;
  auto collect = [&] {
    console::InputRecord record;
    while (decoder.take(record)) {
      if (record.eventType != console::kKeyEvent || record.keyEvent.repeatCount != 1) std::abort();
      if (record.keyEvent.keyDown) ++presses;
      ++events;
      model.pushInput(record);
    }
  };
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    decoder.feed(bytes.substr(at, chunk));
    if (timeoutBetween) decoder.timeout();
    collect();
  }
  decoder.timeout();
  collect();
  if (decoder.hasPartial()) std::abort();
  if (presses > bytes.size()) std::abort();

  // Raw key events straight into the translation: ch, scan, virtual key, state.
  for (size_t at = 1 + (size - 1) / 2; at + 8 <= size; at += 8) {
    console::InputRecord record;
    record.keyEvent.keyDown = (data[at] & 1) != 0;
    record.keyEvent.repeatCount = static_cast<uint16_t>(data[at] >> 1);
    record.keyEvent.asciiChar = data[at + 1];
    record.keyEvent.virtualScanCode = data[at + 2];
    record.keyEvent.virtualKeyCode = data[at + 3];
    record.keyEvent.controlKeyState = data[at + 4] | (data[at + 5] & 1) << 8;
    model.pushInput(record);
    ++events;
    const console::KeyCode k = console::translateKey(record.keyEvent.asciiChar, record.keyEvent.virtualScanCode,
                                                     record.keyEvent.virtualKeyCode,
                                                     record.keyEvent.controlKeyState, model);
    if (k != console::kNoKey && k >= 256 && ((k & 0xFF) != 255 || k / 256 == 0)) std::abort();
  }

  console::Keyboard keyboard(model);
  size_t keys = 0;
  for (;;) {
    const Text key = keyboard.pollKey(model.getStdHandle(console::StdHandle::input));
    if (key.empty()) break;
    checkKeyText(key);
    if (++keys > events) std::abort();
  }
  return 0;
}
