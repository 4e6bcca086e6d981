// The fixture of the system services tests, shared by the tests of every platform and the
// tests of one platform only: a scratch directory, files of exact bytes, and the lines of an
// open file read both ways the programs read them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "line_reader_testing.h"
#include "system_services.h"
#include "test_support.h"

namespace system_services_testing {

namespace fs = std::filesystem;
using line_reader_testing::Lines;

/// File bytes and the lines that reading them gives.
struct LineCase {
  const char* name;
  Text bytes;
  Lines expected;
};

class SystemServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  Text path(const Text& name) const { return (dir_ / name).string(); }

  Text write(const Text& name, const Text& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  static Text contents(const Text& file) {
    std::ifstream in(file, std::ios::binary);
    return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  /// The lines of an open file as the programs read them.
  static Lines readAll(SystemServices& s, int fileNumber) {
    Lines lines;
    Text line;
    while (!s.atEnd(fileNumber)) {
      s.readLine(fileNumber, line);
      EXPECT_EQ(s.lastError(), 0);
      lines.push_back(line);
    }
    return lines;
  }

  static Lines scanAll(SystemServices& s, int fileNumber, bool askForWholeLines = false) {
    line_reader_testing::Collector collector(askForWholeLines);
    s.scanLines(fileNumber, collector);
    return collector.got;
  }

  /// Each case's bytes give its lines by the read loop and by the block scan alike.
  void expectLineRules(const std::vector<LineCase>& cases) const {
    for (const auto& c : cases) {
      const Text file = write("lines", c.bytes);
      SystemServices s;
      s.openInput(file, 1);
      ASSERT_EQ(s.lastError(), 0) << c.name;
      EXPECT_EQ(readAll(s, 1), c.expected) << c.name;
      Text line = "kept";
      s.readLine(1, line);  // at the end: empty text, no error
      EXPECT_EQ(line, "") << c.name;
      EXPECT_EQ(s.lastError(), 0) << c.name;
      s.close(1);

      s.openInput(file, 1);
      EXPECT_EQ(scanAll(s, 1), c.expected) << c.name;
      EXPECT_TRUE(s.atEnd(1));
      s.close(1);
    }
  }

  test_support::TemporaryDirectory scratch_{"system_services_test"};
  fs::path dir_;
};

}  // namespace system_services_testing
