#include "block_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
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

// Blocks shared among threads: whatever the chunks' size, so that chunk edges fall inside
// lines, right behind a matching line's end and between the CR and LF of one, the matches
// are the plain loop's, in order; more than 400 of them spread over many chunks are cut at
// the same 400th; a block too short to share is scanned as it is.
TEST_F(MatchCollectionTest, SharedBlocksMatchThePlainLoop) {
  Text mixed;
  std::mt19937 rng(11);
  const std::vector<Text> words = {"src", "SRC", "AppData", "a", "xsrc", "src\\", "\\\\", "\xE9", "sr", "c"};
  for (int i = 0; i < 300; ++i) {
    mixed += "C:";
    for (int d = 1 + static_cast<int>(rng() % 4); d > 0; --d) mixed += "\\" + words[rng() % words.size()];
    mixed += i % 5 == 0 ? "\n" : i % 7 == 0 ? "\n\n" : "\r\n";
  }
  Text many;
  for (int i = 0; i < 1500; ++i) many += "C:\\p" + std::to_string(i) + (i % 3 == 0 ? "\\docs\r\n" : "\\src\r\n");
  const struct {
    const char* name;
    Text list;
    const char* term;
  } cases[] = {
      {"mixed lines", mixed, "src"},
      {"mixed lines, a one-byte term", mixed, "c"},
      {"a thousand matches", many, "src"},
      {"the last line without its line end", "C:\\x\\src\r\nC:\\src\\y\r\nD:\\src", "src"},
      {"one short line", "C:\\src\r\n", "src"},
  };
  for (const auto& c : cases) {
    const std::vector<Text> expected = collected(c.list, c.term);
    const Text upper = TextOps::upper(c.term);
    for (const picker::MatchKernel kernel : supportedKernels()) {
      for (const int threads : {2, 3, 5}) {
        for (const std::size_t chunk : {1, 2, 3, 5, 8, 13, 21, 40, 77, 150, 600, 5000, 100000}) {
          std::FILE* stream = std::fopen((dir_ / "Quor$5.00").string().c_str(), "rb");
          ASSERT_NE(stream, nullptr);
          // A buffer larger than the list: the list is one block.
          auto reader = LineReader::create(stream, static_cast<std::int64_t>(c.list.size()), c.list.size() + 16);
          MatchTable table;
          {
            BlockMatcher matcher(table, upper, kernel, picker::ScanSharing{threads, chunk, 0});
            reader->scanLines(matcher);
          }
          reader.reset();
          std::fclose(stream);
          EXPECT_EQ(matches(table), expected) << c.name << ", " << threads << " threads, chunks of " << chunk << ", "
                                              << picker::kernelName(kernel);
        }
      }
    }
  }
}

// A list large enough that the picker's own collection shares its blocks.
TEST_F(MatchCollectionTest, ALargeListIsScannedByThreadsAsByThePlainLoop) {
  Text list;
  for (int i = 0; list.size() < 3 * picker::ScanSharing().from; ++i) {
    list += "C:\\Users\\u" + std::to_string(i % 97) + "\\AppData\\" + (i % 50 == 0 ? "src" : "obj") + "\r\n";
  }
  writeList(list);
  EXPECT_EQ(collect({"src"}).matchCount, 400);
  EXPECT_EQ(collect({"appdata"}).matchCount, 0);
}

}  // namespace
