// The line reader: the lines read from arbitrary bytes equal the lines cut by the line rules
// (a line ends at LF, a CR before it is dropped, a CR as the file's last byte is dropped,
// every other byte belongs to the line), by readLine and by the block scan, whether the scan
// hands long lines over in pieces or whole or maps the file, through buffers small and
// large; and reading neither stops early nor runs past the end of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line_reader.h"

namespace {

using Lines = std::vector<Text>;

Lines linesByTheRules(const Text& bytes) {
  Lines lines;
  size_t begin = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  while (begin < bytes.size()) {
    size_t lineFeed = bytes.find('\n', begin);
    size_t end = lineFeed == Text::npos ? bytes.size() : lineFeed;
    Text line = bytes.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = lineFeed == Text::npos ? bytes.size() : lineFeed + 1;
  }
  return lines;
}

void cutLines(const char* data, size_t size, Lines& into) {
  if (size == 0 || data[size - 1] != '\n') std::abort();
  size_t from = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    size_t end = i;
    if (end > from && data[end - 1] == '\r') --end;
    into.emplace_back(data + from, end - from);
    from = i + 1;
  }
}

class Collector : public LineBlockVisitor {
 public:
  Collector(bool askForWholeLines, size_t capacity) : askForWholeLines_(askForWholeLines), capacity_(capacity) {}
  void lines(const char* data, size_t size) override { cutLines(data, size, got); }
  void partOfLongLine(const char* data, size_t size) override {
    if (size == 0 || size > capacity_ || std::memchr(data, '\n', size) != nullptr) std::abort();
    longLine_.append(data, size);
  }
  bool endOfLongLine(const char* data, size_t size) override {
    if (size > capacity_ + 1 || (data[0] == '\n' && !longLine_.empty() && longLine_.back() == '\r')) std::abort();
    longLine_.append(data, size);
    if (!askForWholeLines_) cutLines(longLine_.data(), longLine_.size(), got);
    longLine_.clear();
    return askForWholeLines_;
  }
  Lines got;

 private:
  bool askForWholeLines_;
  size_t capacity_;
  Text longLine_;
};

const std::string& scratchFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/line-reader-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/list";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Text bytes(reinterpret_cast<const char*>(data), size);
  {
    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  const Lines expected = linesByTheRules(bytes);
  for (const size_t capacity : {size_t{2}, size_t{5}, size_t{64}, LineReader::kDefaultCapacity}) {
    for (int way = 0; way < 4; ++way) {  // readLine; scan in pieces, asking for whole lines, mapped
      std::FILE* stream = std::fopen(scratchFile().c_str(), "rb");
      if (stream == nullptr) std::abort();
      {
        const auto access = way == 3 ? LineReader::Access::kMappedWherePossible : LineReader::Access::kBuffered;
        auto reader = LineReader::create(stream, static_cast<std::int64_t>(size), capacity, access);
        if (!reader) std::abort();
        Lines read;
        if (way == 0) {
          while (!reader->atEnd()) {
            Text line = "unchanged";
            reader->readLine(line);
            read.push_back(line);
            if (read.size() > size + 1) std::abort();  // reading past the end
          }
        } else {
          Collector collector(way == 2, capacity);
          reader->scanLines(collector);
          read = collector.got;
        }
        if (!reader->atEnd() || read != expected) std::abort();
      }
      std::fclose(stream);
    }
  }
  return 0;
}
