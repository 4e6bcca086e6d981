#include "program_start.h"
#include "scan_run.h"

int main(int argc, char** argv) {
  startProgram(argc, argv);
  SystemServices& services = SystemServices::process();
  int status = 1;  // memory ran out: the list being written has been removed on the way here
  try {
    const listscan::Options options = listscan::parseOptions(argc - 1, argv + 1);
    status = listscan::answerWithoutScan(options);
    if (status < 0) {
      listscan::Request request;
      status = listscan::makeRequest(options, services, request);
      if (status == 0) status = listscan::runScan(request);
    }
  } catch (...) {
    status = 1;
  }
  services.exitProgram(status);
}
