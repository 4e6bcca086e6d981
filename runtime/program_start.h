// The process start shared by the three programs: the arguments as the start-up delivered
// them go to the system services, whose state begins empty.
#pragma once

#include "system_services.h"

inline void startProgram(int argc, char** argv) {
  std::vector<Text> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  SystemServices::process().setArguments(std::move(arguments));
}
