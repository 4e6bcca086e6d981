// Test helpers of the list keeper: a command runner that records the command lines and can
// stand in for the interpreter's probe, and a scratch TEMP directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "drive_probe.h"
#include "file_names.h"
#include "system_services.h"
#include "test_support.h"

namespace listkeeper::testing {

/// Files by name; test_support::ScratchTemp::kDirectory ("@dir") stands for a directory.
using Files = test_support::ScratchTemp::Files;

/// What the probe command does in place of the interpreter's cd: writes line (nothing: no
/// file) to TEMP's probe file and gives status.
struct FakeProbe {
  std::optional<Text> line;
  int status = 0;
};

/// Records every command line handed to runCommand. The probe is carried out as probe says
/// when it is given; every other line goes to the platform's command interpreter.
class RecordingRunner : public CommandRunner {
 public:
  explicit RecordingRunner(std::optional<FakeProbe> probe = std::nullopt) : probe_(std::move(probe)) {}

  std::vector<Text> commands;

  int run(const Text& line) override {
    commands.push_back(line);
    if (line != file_names::probeCommand() || !probe_) return interpreter_.runCommand(line);
    if (probe_->line) {
      std::ofstream(interpreter_.environment("temp") + "/Dovazuzi.dat", std::ios::binary) << *probe_->line << "\r\n";
    }
    return probe_->status;
  }

 private:
  std::optional<FakeProbe> probe_;
  SystemServices interpreter_;  // its runCommand is the platform's interpreter
};

/// The real services with a RecordingRunner in a fresh TEMP directory.
struct ToolRun {
  explicit ToolRun(std::optional<FakeProbe> probe = std::nullopt) : runner(std::move(probe)) {
    services.setCommandRunner(&runner);
  }
  test_support::ScratchTemp temp{"list keeper"};  // a blank in its path, as TEMP often has
  RecordingRunner runner;
  SystemServices services;
};

}  // namespace listkeeper::testing
