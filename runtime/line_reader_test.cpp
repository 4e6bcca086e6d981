#include "line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "line_reader_testing.h"
#include "test_support.h"

namespace {

using line_reader_testing::Collector;
using line_reader_testing::Lines;
using line_reader_testing::linesByTheRules;

// Buffers from the smallest allowed to the one the programs use: a line, a CR LF pair or a
// CR CR LF run then falls on every place of a buffer's edge.
constexpr std::size_t kCapacities[] = {2, 3, 4, 7, 64, LineReader::kDefaultCapacity};

enum class Way { kReadLine, kScanInPieces, kScanAskingForWholeLines };
constexpr Way kWays[] = {Way::kReadLine, Way::kScanInPieces, Way::kScanAskingForWholeLines};

const char* wayName(Way way) {
  switch (way) {
    case Way::kReadLine:
      return "readLine";
    case Way::kScanInPieces:
      return "scan in pieces";
    case Way::kScanAskingForWholeLines:
      return "scan asking for whole lines";
  }
  return "";
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  std::string path() const { return scratch_.path() + "/lines"; }

  void write(const Text& bytes, std::ios::openmode mode = std::ios::trunc) const {
    std::ofstream(path(), std::ios::binary | mode).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  /// A reader of the file as written, its size at open taken now.
  struct OpenReader {
    std::FILE* stream = nullptr;
    std::unique_ptr<LineReader> reader;
    ~OpenReader() {
      reader.reset();
      if (stream != nullptr) std::fclose(stream);
    }
  };
  void open(OpenReader& open, std::int64_t sizeAtOpen, std::size_t capacity) const {
    open.stream = std::fopen(path().c_str(), "rb");
    ASSERT_NE(open.stream, nullptr);
    open.reader = LineReader::create(open.stream, sizeAtOpen, capacity);
    ASSERT_TRUE(open.reader);
  }

  /// The lines of a reader, one of three ways, after which it is at its end.
  static Lines readAll(LineReader& reader, Way way, Collector* collector = nullptr) {
    Lines lines;
    if (way == Way::kReadLine) {
      Text line;
      while (!reader.atEnd()) {
        reader.readLine(line);
        lines.push_back(line);
      }
    } else {
      Collector own(way == Way::kScanAskingForWholeLines);
      Collector& used = collector != nullptr ? *collector : own;
      reader.scanLines(used);
      lines = used.got;
    }
    EXPECT_TRUE(reader.atEnd());
    return lines;
  }

  /// The file's bytes give the expected lines every way, through every buffer size.
  void expectLines(const Text& bytes, const Lines& expected, const std::string& name) {
    write(bytes);
    for (const std::size_t capacity : kCapacities) {
      for (const Way way : kWays) {
        OpenReader r;
        open(r, static_cast<std::int64_t>(bytes.size()), capacity);
        EXPECT_EQ(readAll(*r.reader, way), expected) << name << ", buffer " << capacity << ", " << wayName(way);
        Text line = "kept";
        r.reader->readLine(line);
        EXPECT_EQ(line, "") << "at the end readLine gives the empty text";
      }
    }
  }

  test_support::TemporaryDirectory scratch_{"line_reader_test"};
};

TEST_F(LineReaderTest, LineRules) {
  const struct {
    const char* name;
    Text bytes;
    Lines expected;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF ends each line", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\nb", {"a", "b"}},
      {"two empty lines", "\r\n\r\n", {"", ""}},
      {"LF alone", "\n", {""}},
      {"empty last line before the end", "a\n\n", {"a", ""}},
      {"lone CR stays", "a\rb\n", {"a\rb"}},
      {"CR as the last byte is dropped", "a\r", {"a"}},
      {"only CR", "\r", {""}},
      {"only CR bytes", "\r\r\r", {"\r\r"}},
      {"of CR CR LF one CR stays", "D:\\a\\Foo\r\r\nb", {"D:\\a\\Foo\r", "b"}},
      {"CR CR CR LF", "a\r\r\r\n", {"a\r\r"}},
      {"CR CR at the end", "a\r\r", {"a\r"}},
      {"NUL bytes are ordinary", Text("a\0b\n\0", 5), {Text("a\0b", 3), Text("\0", 1)}},
      {"high bytes", "\xE9\xFF\x80\n", {"\xE9\xFF\x80"}},
      {"byte-order mark before the first line", "\xEF\xBB\xBF" "C:\\a\r\nb\n", {"C:\\a", "b"}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"byte-order mark and a line end", "\xEF\xBB\xBF\r\n", {""}},
      {"byte-order mark after the start is ordinary", "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}},
      {"part of a mark is ordinary", "\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},
      {"long lines between short ones", "x\r\n" + Text(300, 'y') + "\r\n\r\n" + Text(200, '\r') + "z",
       {"x", Text(300, 'y'), "", Text(200, '\r') + "z"}},
  };
  for (const auto& c : cases) expectLines(c.bytes, c.expected, c.name);
}

TEST_F(LineReaderTest, RandomBytesGiveTheLinesOfTheRules) {
  std::mt19937 rng(42);
  const Text alphabet("ab\r\n\r\n\r\\\0\xFF", 10);
  for (int round = 0; round < 200; ++round) {
    Text bytes;
    const std::size_t size = rng() % 400;
    const unsigned lineLength = 1 + rng() % 60;
    for (std::size_t i = 0; i < size; ++i) {
      bytes.push_back(rng() % lineLength == 0 ? '\n' : alphabet[rng() % alphabet.size()]);
    }
    expectLines(bytes, linesByTheRules(bytes), "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// The size at open is counted in bytes of the file: the lines read are those that begin
// before it, the last of them read to its LF even past it.
TEST_F(LineReaderTest, ReadingStopsAtTheSizeAtOpen) {
  Text manyLines;
  Lines manyExpected;
  for (int i = 0; i < 60000; ++i) {  // over two buffers of the programs' size
    manyLines += "dir\r\n";
    manyExpected.emplace_back("dir");
  }
  const struct {
    const char* name;
    Text atOpen;
    Text appended;
    Lines expected;
  } cases[] = {
      {"whole lines", "a\r\nb\r\n", "c\r\n", {"a", "b"}},
      {"a CR as the last byte at open", "a\r", "\nb\r\n", {"a"}},
      {"a line cut short at open", "a\r\nb", "c\r\nd\r\n", {"a", "bc"}},
      {"a long line cut short at open", "a\r\n" + Text(50, 'b'), Text(50, 'c') + "\nd\n",
       {"a", Text(50, 'b') + Text(50, 'c')}},
      {"many lines", manyLines, "c\r\nd\r\n", manyExpected},
  };
  for (const auto& c : cases) {
    for (const std::size_t capacity : kCapacities) {
      for (const Way way : kWays) {
        write(c.atOpen);
        OpenReader r;
        open(r, static_cast<std::int64_t>(c.atOpen.size()), capacity);
        write(c.appended, std::ios::app);
        EXPECT_EQ(readAll(*r.reader, way), c.expected) << c.name << ", buffer " << capacity << ", " << wayName(way);
      }
    }
  }
}

// A line longer than the buffer reaches the visitor in pieces no larger than the buffer, and
// the lines after it are read as usual, whether or not the visitor asked for it whole.
TEST_F(LineReaderTest, ALongLineComesInPiecesOfTheBuffer) {
  constexpr std::size_t kCapacity = 4096;
  const Text longLine = Text(100000, 'x') + "\r" + Text(8190, 'y');
  const Text bytes = "short\n" + longLine + "\r\nnext\r\n" + longLine;
  write(bytes);
  for (const bool askForWholeLines : {false, true}) {
    OpenReader r;
    open(r, static_cast<std::int64_t>(bytes.size()), kCapacity);
    Collector collector(askForWholeLines);
    EXPECT_EQ(readAll(*r.reader, Way::kScanInPieces, &collector), (Lines{"short", longLine, "next", longLine}));
    std::size_t total = 0;
    for (const std::size_t piece : collector.pieces) {
      EXPECT_LE(piece, kCapacity);
      total += piece;
    }
    EXPECT_EQ(total, 2 * longLine.size() + 2 + 1) << "every byte of both lines once, their LF and CR included";
  }
}

}  // namespace
