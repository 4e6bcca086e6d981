// Test helpers of the list keeper: a services model that records every call, a wrapper of
// the real services whose probe line a test chooses, and a scratch TEMP directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "drive_probe.h"
#include "system_services.h"
#include "test_support.h"

namespace listkeeper::testing {

/// Files by name.
using Files = std::map<Text, Text>;

/// The SystemServices operations of the list tools over files held by the path as the tool
/// built it; every call is logged. Its interpreter carries out only the probe: it writes
/// probeLine to TEMP's probe file when TEMP is set and probeLine is given, and returns
/// probeStatus. Files named in foreign belong to another user; those in unreadable are there
/// but cannot be opened.
class RecordingServices {
 public:
  std::optional<Text> temp;
  std::optional<Text> probeLine;
  int probeStatus = 0;
  Files files;
  std::set<Text> foreign;
  std::set<Text> unreadable;
  std::vector<Text> log;

  int runCommand(const Text& line) {
    log.push_back("runCommand " + line);
    if (line == kProbeCommand && temp && probeLine) files[*temp + kProbeFileName] = *probeLine + "\r\n";
    return line == kProbeCommand ? probeStatus : 0;
  }
  bool isOwnFile(int fileNumber) {
    log.push_back("isOwnFile " + std::to_string(fileNumber));
    return open_ && foreign.count(*open_) == 0;
  }
  bool exists(const Text& path) {
    log.push_back("exists " + path);
    return files.count(path) != 0 || unreadable.count(path) != 0;
  }
  Text environment(const Text& name) {
    log.push_back("environment " + name);
    return name == "temp" && temp ? *temp : Text();
  }
  void openInput(const Text& path, int fileNumber) {
    log.push_back("openInput " + path + " " + std::to_string(fileNumber));
    if (open_) {
      error_ = 1;
    } else if (files.count(path) == 0) {
      error_ = 2;
    } else {
      open_ = path;
      error_ = 0;
    }
  }
  void readLine(int fileNumber, Text& destination) {
    log.push_back("readLine " + std::to_string(fileNumber));
    if (!open_) {
      error_ = 1;
      return;
    }
    const Text& content = files[*open_];
    destination = content.substr(0, content.find('\n'));
    if (!destination.empty() && destination.back() == '\r') destination.pop_back();
    error_ = 0;
  }
  int lastError() {
    log.push_back("lastError");
    return error_;
  }
  void close(int fileNumber) {
    log.push_back("close " + std::to_string(fileNumber));
    error_ = open_ ? 0 : 1;
    open_.reset();
  }
  void removeFile(const Text& path) {
    log.push_back("removeFile " + path);
    error_ = files.erase(path) != 0 ? 0 : 2;
  }

 private:
  std::optional<Text> open_;
  int error_ = 0;
};

/// The real services and interpreter, except that the probe command, when probeLine is
/// given, writes that line to the probe file in its place. Records the command lines.
class ChosenProbe {
 public:
  ChosenProbe(SystemServices& real, std::optional<Text> probeLine) : real_(real), probeLine_(std::move(probeLine)) {}
  std::vector<Text> commands;

  int runCommand(const Text& line) {
    commands.push_back(line);
    if (line == kProbeCommand && probeLine_) {
      std::ofstream(real_.environment("temp") + "/Dovazuzi.dat", std::ios::binary) << *probeLine_ << "\r\n";
      return 0;
    }
    return real_.runCommand(line);
  }
  Text environment(const Text& name) const { return real_.environment(name); }
  void openInput(const Text& path, int fileNumber) { real_.openInput(path, fileNumber); }
  void readLine(int fileNumber, Text& destination) { real_.readLine(fileNumber, destination); }
  int lastError() const { return real_.lastError(); }
  bool isOwnFile(int fileNumber) { return real_.isOwnFile(fileNumber); }
  bool exists(const Text& path) const { return real_.exists(path); }
  void close(int fileNumber) { real_.close(fileNumber); }
  void removeFile(const Text& path) { real_.removeFile(path); }

 private:
  SystemServices& real_;
  std::optional<Text> probeLine_;
};

/// A fresh directory, with a blank in its path, that TEMP names while the object lives;
/// TEMP is put back afterwards.
class TempDirectory {
 private:
  test_support::TemporaryDirectory scratch_{"list keeper"};

 public:
  void write(const Files& files) const {
    for (const auto& [name, content] : files) std::ofstream(path + "/" + name, std::ios::binary) << content;
  }
  Files contents() const {
    Files files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }

  const Text path = scratch_.path();

 private:
  test_support::ScopedEnvironment temp_{"TEMP", path};
};

}  // namespace listkeeper::testing
