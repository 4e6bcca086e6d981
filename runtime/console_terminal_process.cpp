// The process's terminal lives beside the platform's console provider, so that code which
// builds its own terminal on a console model links without a platform console.
#include "console_terminal.h"

namespace console {

ConsoleTerminal& ConsoleTerminal::process() {
  static ConsoleTerminal terminal(platformConsole(), SystemServices::process());
  return terminal;
}

bool outputIsUtf8() {
  const uint32_t codePage = platformConsole().getConsoleOutputCP();
  return codePage == 0 || codePage == kUtf8CodePage;
}

}  // namespace console
