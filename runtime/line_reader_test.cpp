#include "line_reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_window.h"
#include "line_reader_testing.h"
#include "test_support.h"

namespace {

using line_reader_testing::Collector;
using line_reader_testing::Lines;
using line_reader_testing::linesByTheRules;

// Buffers from the smallest allowed to the one the programs use: a line, a CR LF pair or a
// CR CR LF run then falls on every place of a buffer's edge.
constexpr std::size_t kCapacities[] = {2, 3, 4, 7, 64, LineReader::kDefaultCapacity};

// Mapped: the smallest window, so that the lines of the larger files cross windows' edges.
enum class Way { kReadLine, kScanInPieces, kScanAskingForWholeLines, kScanMapped };
constexpr Way kWays[] = {Way::kReadLine, Way::kScanInPieces, Way::kScanAskingForWholeLines, Way::kScanMapped};
constexpr std::size_t kSmallestWindow = platform::FileWindow::kAlignment;

const char* wayName(Way way) {
  switch (way) {
    case Way::kReadLine:
      return "readLine";
    case Way::kScanInPieces:
      return "scan in pieces";
    case Way::kScanAskingForWholeLines:
      return "scan asking for whole lines";
    case Way::kScanMapped:
      return "scan mapped";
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
  void open(OpenReader& open, std::int64_t sizeAtOpen, std::size_t capacity, Way way = Way::kReadLine) const {
    open.stream = std::fopen(path().c_str(), "rb");
    ASSERT_NE(open.stream, nullptr);
    const auto access = way == Way::kScanMapped ? LineReader::Access::kMappedWherePossible : LineReader::Access::kBuffered;
    open.reader = LineReader::create(open.stream, sizeAtOpen, capacity, access, kSmallestWindow);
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
        open(r, static_cast<std::int64_t>(bytes.size()), capacity, way);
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
        open(r, static_cast<std::int64_t>(c.atOpen.size()), capacity, way);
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

// Mapped windows: lines of every length around the windows' edges, one longer than a window,
// CR LF pairs split by an edge, come as the line rules give them, through either buffer.
TEST_F(LineReaderTest, MappedWindowsGiveTheLinesOfTheRules) {
  std::mt19937 rng(7);
  Text bytes;
  while (bytes.size() < 5 * kSmallestWindow) {
    const std::size_t length = rng() % 9 == 0 ? rng() % 3000 : rng() % 80;
    bytes += Text(length, static_cast<char>('a' + rng() % 26));
    bytes += rng() % 3 == 0 ? "\n" : "\r\n";
  }
  bytes += Text(kSmallestWindow + 100, 'L') + "\r\n" + Text(kSmallestWindow - 1, 'M') + "\r\nlast";
  write(bytes);
  for (const std::size_t capacity : {std::size_t{7}, LineReader::kDefaultCapacity}) {
    OpenReader r;
    open(r, static_cast<std::int64_t>(bytes.size()), capacity, Way::kScanMapped);
    Text line = "kept";
    EXPECT_FALSE(r.reader->atEnd());
    r.reader->readLine(line);  // the scan goes on from a line that readLine left
    Lines got = readAll(*r.reader, Way::kScanMapped);
    got.insert(got.begin(), line);
    EXPECT_EQ(got, linesByTheRules(bytes)) << "buffer " << capacity;
  }
}

#ifndef _WIN32
// Cuts the file short at the first block it is handed, then collects as usual.
class CuttingCollector : public Collector {
 public:
  CuttingCollector(const std::string& path, off_t cutAt) : path_(path), cutAt_(cutAt) {}
  void lines(const char* data, std::size_t size) override {
    if (!cutDone_) {
      ASSERT_EQ(truncate(path_.c_str(), cutAt_), 0);
    }
    cutDone_ = true;
    Collector::lines(data, size);
  }

 private:
  std::string path_;
  off_t cutAt_;
  bool cutDone_ = false;
};

// A file cut short while it is mapped ends the scan at the cut instead of the process: the
// lines before it as they were, the line it cut ending there, then at most empty lines.
TEST_F(LineReaderTest, AFileCutShortWhileMappedEndsAtTheCut) {
  Text bytes;
  Lines before;
  for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i) {
    before.push_back("C:\\line\\" + std::to_string(i));
    bytes += before.back() + "\r\n";
  }
  write(bytes);
  const off_t cutAt = 10000;  // in the middle of a line, the rest of the page read as zero bytes
  OpenReader r;
  open(r, static_cast<std::int64_t>(bytes.size()), LineReader::kDefaultCapacity, Way::kScanMapped);
  CuttingCollector collector(path(), cutAt);
  r.reader->scanLines(collector);
  EXPECT_TRUE(r.reader->atEnd());
  const Lines kept = linesByTheRules(bytes.substr(0, static_cast<std::size_t>(cutAt)));
  ASSERT_GT(collector.got.size(), kept.size());
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) ASSERT_EQ(collector.got[i], kept[i]) << "line " << i;
  EXPECT_EQ(collector.got[kept.size() - 1].substr(0, kept.back().size()), kept.back());
  for (std::size_t i = kept.size(); i < collector.got.size(); ++i) ASSERT_EQ(collector.got[i], "") << "line " << i;
}
#endif

}  // namespace
