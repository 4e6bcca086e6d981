// The key-code probe on a POSIX terminal: the bytes read from the tty in the picker's menu
// modes, decoded by the VT decoder with the same wait for the rest of a key.
#include <poll.h>
#include <unistd.h>

#include "key_probe.h"
#include "vt_input.h"
#include "vt_tty.h"

namespace key_probe {

namespace {

console::VtTty& tty() {
  static console::VtTty instance;
  return instance;
}

console::VtInputDecoder decoder;

/// Reads what arrives within timeoutMs into bytes (and the decoder); false when nothing did.
bool readSome(std::string& bytes, int timeoutMs) {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[256];
  const ssize_t n = ::read(0, buffer, sizeof buffer);
  if (n <= 0) return false;
  bytes.append(buffer, static_cast<size_t>(n));
  decoder.feed(std::string_view(buffer, static_cast<size_t>(n)));
  return true;
}

}  // namespace

bool start() {
  if (!tty().inputIsTerminal()) return false;
  tty().installSignalHandlers();
  if (tty().eraseByte() != 0) decoder.setEraseByte(tty().eraseByte());
  tty().enterMenuModes();
  return true;
}

bool next(KeyInput& input) {
  input = KeyInput{};
  for (;;) {
    if (!readSome(input.bytes, -1)) return false;
    // The rest of a key may still be on its way; then the wait decides.
    while (decoder.hasPartial() && readSome(input.bytes, console::kEscapeWaitMs)) {
    }
    if (decoder.hasPartial()) decoder.timeout();
    console::InputRecord record;
    while (decoder.take(record)) input.events.push_back(record);
    return true;
  }
}

void finish() { tty().restoreModes(); }

}  // namespace key_probe
