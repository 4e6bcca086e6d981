#include "block_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "match_collection_testing.h"

namespace {

using match_collection_testing::MatchCollectionTest;

using picker::BlockMatcher;
using picker::MatchTable;

// Passes everything on to the matcher and keeps the long lines it asked for whole.
class Recorder : public LineBlockVisitor {
 public:
  explicit Recorder(BlockMatcher& matcher) : matcher_(matcher) {}
  void lines(const char* data, std::size_t size) override { matcher_.lines(data, size); }
  void partOfLongLine(const char* data, std::size_t size) override {
    line_.append(data, size);
    matcher_.partOfLongLine(data, size);
  }
  bool endOfLongLine(const char* data, std::size_t size) override {
    line_.append(data, contentEnd(data, data + size - 1));
    ++longLines;
    const bool asked = matcher_.endOfLongLine(data, size);
    if (asked) askedFor.push_back(line_);
    line_.clear();
    return asked;
  }
  int longLines = 0;
  std::vector<Text> askedFor;

 private:
  BlockMatcher& matcher_;
  Text line_;
};

// Lists with lines far longer than the buffer: the matches equal the plain loop's, and no
// long line is held whole unless it is stored.
TEST_F(MatchCollectionTest, LongLinesFollowedPieceByPiece) {
  std::mt19937 rng(3);
  const std::vector<Text> parts = {"src", "SRC", "a", "\\", "/", "\r", "\n", "\r\n", " ", "xsrcx", "sr", "c"};
  const std::vector<Text> terms = {"src", "a", "s", "c\r", "rc a", "srcx", "\\"};
  for (int round = 0; round < 40; ++round) {
    Text list;
    const int pieces = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < pieces; ++i) list += parts[rng() % parts.size()];
    writeList(list);
    for (const Text& term : terms) {
      const std::vector<Text> expected = matches(collect({term}));
      for (const std::size_t capacity : {std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        for (const picker::MatchKernel kernel : supportedKernels()) {
          std::FILE* stream = std::fopen((dir_ / "Quor$5.00").string().c_str(), "rb");
          ASSERT_NE(stream, nullptr);
          auto reader = LineReader::create(stream, static_cast<std::int64_t>(list.size()), capacity);
          MatchTable table;
          const Text upper = TextOps::upper(term);
          BlockMatcher matcher(table, upper, kernel);
          Recorder recorder(matcher);
          reader->scanLines(recorder);
          reader.reset();
          std::fclose(stream);
          EXPECT_EQ(matches(table), expected) << "round " << round << ", term " << term << ", buffer " << capacity
                                              << ", " << picker::kernelName(kernel);
          for (const Text& line : recorder.askedFor) {
            EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
                << "asked for a line it does not store: " << line;
          }
        }
      }
    }
    if (HasFailure()) return;
  }
}

}  // namespace
