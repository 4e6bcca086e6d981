#include "program_start.h"
#include "scan_run.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  std::vector<Text> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  SystemServices& services = SystemServices::process();
  int status = 1;  // memory ran out: the list being written has been removed on the way here
  try {
    status = listscan::runScan(arguments, services);
  } catch (...) {
  }
  services.exitProgram(status);
}
