// The key-code probe on a POSIX terminal: the bytes read from the tty in the picker's menu
// modes, decoded by the VT decoder with the same wait for the rest of a key.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "key_probe.h"
#include "signal_owner.h"
#include "vt_input.h"
#include "vt_tty.h"

namespace key_probe {

namespace {

console::VtTty& tty() {
  static console::VtTty instance;
  return instance;
}

console::VtInputDecoder decoder;

enum class Read { some, none, end };

/// Reads what arrives within timeoutMs into bytes (and the decoder). A close or shut-down
/// of the terminal ends the probe by its signal.
Read readSome(std::string& bytes, int timeoutMs) {
  pollfd p[2] = {{0, POLLIN, 0}, {platform::signals::wakeFd(), POLLIN, 0}};
  const int ready = poll(p, platform::signals::wakeFd() >= 0 ? 2 : 1, timeoutMs);
  const platform::signals::Pending signals = platform::signals::take();
  if (signals.hangup || signals.terminate) console::VtTty::endBy(signals.hangup ? SIGHUP : SIGTERM);
  if (ready <= 0 || p[0].revents == 0) return Read::none;
  char buffer[256];
  const ssize_t n = ::read(0, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return Read::none;
  if (n <= 0) return Read::end;  // the terminal hung up
  bytes.append(buffer, static_cast<size_t>(n));
  decoder.feed(std::string_view(buffer, static_cast<size_t>(n)));
  return Read::some;
}

}  // namespace

bool start() {
  if (!tty().inputIsTerminal()) return false;
  tty().registerCleanUp();
  if (tty().eraseByte() != 0) decoder.setEraseByte(tty().eraseByte());
  tty().enterMenuModes();
  return true;
}

bool next(KeyInput& input) {
  input = KeyInput{};
  Read got = Read::none;
  while (got == Read::none) got = readSome(input.bytes, -1);
  if (got == Read::end) return false;
  // The rest of a key may still be on its way; then the wait decides.
  while (decoder.hasPartial() && readSome(input.bytes, console::kEscapeWaitMs) == Read::some) {
  }
  if (decoder.hasPartial()) decoder.timeout();
  console::InputRecord record;
  while (decoder.take(record)) input.events.push_back(record);
  return true;
}

void finish() { tty().restoreModes(); }

}  // namespace key_probe
