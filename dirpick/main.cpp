#include "console_terminal.h"
#include "picker_run.h"
#include "program_start.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  picker::runPicker(console::ConsoleTerminal::process(), SystemServices::process());
}
