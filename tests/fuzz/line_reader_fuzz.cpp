// The line reader: the lines read from arbitrary bytes equal the lines cut by the line rules
// (a line ends at LF, a CR before it is dropped, a CR as the file's last byte is dropped,
// every other byte belongs to the line), and reading neither stops early nor runs past the
// end of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system_services.h"

namespace {

std::vector<Text> linesByTheRules(const Text& bytes) {
  std::vector<Text> lines;
  size_t begin = 0;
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
  SystemServices services;
  services.openInput(scratchFile(), 1);
  if (services.lastError() != 0) std::abort();
  std::vector<Text> read;
  while (!services.atEnd(1)) {
    Text line = "unchanged";
    services.readLine(1, line);
    if (services.lastError() != 0) std::abort();
    read.push_back(line);
    if (read.size() > size + 1) std::abort();  // reading past the end
  }
  services.close(1);
  if (read != linesByTheRules(bytes)) std::abort();
  return 0;
}
