// What the tests of line reading share: the line rules written out plainly, and a visitor
// that collects the lines of a block scan and checks the form of each block.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "line_reader.h"
#include "text.h"

namespace line_reader_testing {

using Lines = std::vector<Text>;

/// The lines of bytes by the line rules: a line ends at LF, the CR directly before it is
/// dropped, so is a CR as the last byte; every other byte belongs to the line. A byte-order
/// mark as the first three bytes belongs to no line.
inline Lines linesByTheRules(const Text& bytes) {
  Lines lines;
  std::size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (from < bytes.size()) {
    const std::size_t lineFeed = bytes.find('\n', from);
    const std::size_t to = lineFeed == Text::npos ? bytes.size() : lineFeed;
    Text line = bytes.substr(from, to - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = to + 1;
  }
  return lines;
}

/// The lines of a block scan. A long line is put together from its pieces, or, when the
/// collector asks for long lines whole, taken as read again; the pieces' sizes are kept.
class Collector : public LineBlockVisitor {
 public:
  explicit Collector(bool askForWholeLines = false) : askForWholeLines_(askForWholeLines) {}

  void lines(const char* data, std::size_t size) override {
    ASSERT_GT(size, 0u);
    ASSERT_EQ(data[size - 1], '\n') << "a block must end with LF";
    std::size_t from = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') continue;
      got.emplace_back(data + from, contentEnd(data + from, data + i));
      from = i + 1;
    }
  }
  void partOfLongLine(const char* data, std::size_t size) override {
    ASSERT_GT(size, 0u);
    EXPECT_EQ(std::memchr(data, '\n', size), nullptr);
    pieces.push_back(size);
    longLine_.append(data, size);
  }
  bool endOfLongLine(const char* data, std::size_t size) override {
    EXPECT_EQ(std::memchr(data, '\n', size), data + size - 1) << "the last piece ends with the line's LF";
    EXPECT_FALSE(data[0] == '\n' && !longLine_.empty() && longLine_.back() == '\r')
        << "the CR before the line's LF must come in the last piece";
    pieces.push_back(size);
    longLine_.append(data, size);
    if (!askForWholeLines_) lines(longLine_.data(), longLine_.size());
    longLine_.clear();
    return askForWholeLines_;
  }

  Lines got;
  std::vector<std::size_t> pieces;

 private:
  bool askForWholeLines_;
  Text longLine_;
};

}  // namespace line_reader_testing
