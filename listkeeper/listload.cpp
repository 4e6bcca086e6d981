#include "list_tools.h"
#include "program_start.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  SystemServices& services = SystemServices::process();
  try {
    listkeeper::loadList(services, listkeeper::listFilesIn(services.environment("temp")));
  } catch (...) {
    // Memory for a text could not be had: the tool still ends with status 0.
  }
  services.exitProgram(0);
}
