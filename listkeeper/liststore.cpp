/*
 * Runs one store, then exits with 0 even if nothing was copied.
 */
#include "list_tools.h"
#include "program_start.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  SystemServices& services = SystemServices::process();
  listkeeper::storeList(services);
  services.exitProgram(0);
}
