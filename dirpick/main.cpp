#include "console_terminal.h"
#include "picker_run.h"
#include "program_start.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  console::ConsoleTerminal& terminal = console::ConsoleTerminal::process();
  SystemServices& services = SystemServices::process();
  try {
    const picker::PickRequest request = picker::classicRequest(services.commandTail(), services.environment("temp"));
    picker::runPicker(terminal, services, request);
  } catch (...) {
    // Memory for a text could not be had (a list of huge matching lines): the run ends as
    // every way out does, with the cursor shown and status 0.
    picker::finishProgram(terminal, services);
  }
}
