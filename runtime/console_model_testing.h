// A console model for tests of the terminal engine: the model with switches that make
// console functions fail and counters of the calls that did the work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "console_model.h"

namespace console {

class TestConsoleModel : public ConsoleModel {
 public:
  using ConsoleModel::ConsoleModel;

  /// Makes getConsoleScreenBufferInfo fail while the rest still works.
  void setBufferInfoFails(bool fails) { bufferInfoFails_ = fails; }
  /// Makes writeConsoleOutputA fail.
  void setWriteOutputFails(bool fails) { writeOutputFails_ = fails; }
  /// A writeFile to a no-console output takes at most maxPerCall bytes per call (0: no limit)
  /// and fails once fileOutput() holds capacity bytes (default: no limit).
  void setFileLimits(uint32_t maxPerCall, size_t capacity = SIZE_MAX) {
    fileMaxPerCall_ = maxPerCall;
    fileCapacity_ = capacity;
  }
  /// How many writeConsoleOutputA calls succeeded (the work a print does).
  int writeOutputCalls() const { return writeOutputCalls_; }
  /// How many setConsoleWindowInfo calls succeeded.
  int windowInfoCalls() const { return windowInfoCalls_; }

  bool getConsoleScreenBufferInfo(Handle h, ScreenBufferInfo& info) override {
    return !bufferInfoFails_ && ConsoleModel::getConsoleScreenBufferInfo(h, info);
  }

  bool writeConsoleOutputA(Handle h, const Cell* cells, Coord bufferSize, Coord bufferCoord,
                           Rect& writeRegion) override {
    if (writeOutputFails_) return false;
    const bool ok = ConsoleModel::writeConsoleOutputA(h, cells, bufferSize, bufferCoord, writeRegion);
    if (ok) ++writeOutputCalls_;
    return ok;
  }

  bool setConsoleWindowInfo(Handle h, bool absolute, const Rect& window) override {
    const bool ok = ConsoleModel::setConsoleWindowInfo(h, absolute, window);
    if (ok) ++windowInfoCalls_;
    return ok;
  }

  bool writeFile(Handle h, const void* data, uint32_t size, uint32_t& written) override {
    if (h != kOutputHandle || outputIsConsole_) return ConsoleModel::writeFile(h, data, size, written);
    written = 0;
    if (size > 0 && fileOutput().size() >= fileCapacity_) return false;
    size_t n = size;
    if (fileMaxPerCall_ != 0) n = std::min<size_t>(n, fileMaxPerCall_);
    n = std::min(n, fileCapacity_ - fileOutput().size());
    return ConsoleModel::writeFile(h, data, static_cast<uint32_t>(n), written);
  }

 private:
  bool bufferInfoFails_ = false;
  bool writeOutputFails_ = false;
  uint32_t fileMaxPerCall_ = 0;
  size_t fileCapacity_ = SIZE_MAX;
  int writeOutputCalls_ = 0;
  int windowInfoCalls_ = 0;
};

}  // namespace console
