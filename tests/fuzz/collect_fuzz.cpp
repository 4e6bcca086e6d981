// Match collection: the block scan gives exactly the matches of the plain line-by-line loop
// (every line read with readLine, upper-cased, cut after its last separator, searched) for
// any term and any list, through every kernel the processor can run, also through read
// buffers so small that most lines come in pieces, and with the list's lines shared among
// threads chunk by chunk.
// Input: one byte giving the term's length, the term, then the list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "block_matcher.h"
#include "line_reader.h"
#include "line_by_line_collection.h"
#include "match_collection.h"

namespace {

const std::string& scratchDirectory() {
  static const std::string path = [] {
    char dir[] = "/tmp/collect-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    if (setenv("TEMP", dir, 1) != 0) std::abort();
    return std::string(dir);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t termLength = data[0] % 12;
  if (termLength > size - 1) termLength = size - 1;
  const Text term(reinterpret_cast<const char*>(data + 1), termLength);
  {
    std::FILE* f = std::fopen((scratchDirectory() + "/Quor$5.00").c_str(), "wb");
    if (f == nullptr) std::abort();
    const size_t listSize = size - 1 - termLength;
    if (listSize != 0 && std::fwrite(data + 1 + termLength, 1, listSize, f) != listSize) std::abort();
    std::fclose(f);
  }
  static picker::MatchTable fast;
  static picker::MatchTable plain;
  {
    SystemServices services;
    const picker::PickRequest request = picker::classicRequest(term, scratchDirectory());
    picker::collectMatchesLineByLine(services, request, plain);
  }
  const Text upperTerm = TextOps::upper(term);
  for (const auto kernel : {picker::MatchKernel::kPlain, picker::MatchKernel::kSse2, picker::MatchKernel::kAvx2}) {
    if (!picker::kernelSupported(kernel)) continue;
    picker::setActiveKernel(kernel);
    {
      SystemServices services;
      picker::collectMatches(services, picker::classicRequest(term, scratchDirectory()), fast);
    }
    if (fast.matchCount != plain.matchCount || fast.slots != plain.slots) std::abort();
    for (const size_t capacity : {size_t{2}, size_t{5}, size_t{32}}) {
      std::FILE* stream = std::fopen((scratchDirectory() + "/Quor$5.00").c_str(), "rb");
      if (stream == nullptr) std::abort();
      {
        auto reader = LineReader::create(stream, static_cast<std::int64_t>(size - 1 - termLength), capacity);
        if (!reader) std::abort();
        for (Text& slot : fast.slots) slot.clear();
        fast.matchCount = 0;
        picker::BlockMatcher matcher(fast, upperTerm, kernel);
        reader->scanLines(matcher);
      }
      std::fclose(stream);
      if (fast.matchCount != plain.matchCount || fast.slots != plain.slots) std::abort();
    }
    // The list as one block shared among three threads in chunks of a few bytes, so that
    // chunk edges fall anywhere in its lines.
    {
      std::FILE* stream = std::fopen((scratchDirectory() + "/Quor$5.00").c_str(), "rb");
      if (stream == nullptr) std::abort();
      {
        const size_t listSize = size - 1 - termLength;
        auto reader = LineReader::create(stream, static_cast<std::int64_t>(listSize), listSize + 2);
        if (!reader) std::abort();
        for (Text& slot : fast.slots) slot.clear();
        fast.matchCount = 0;
        picker::BlockMatcher matcher(fast, upperTerm, kernel, picker::ScanSharing{3, 1 + size % 23, 0});
        reader->scanLines(matcher);
      }
      std::fclose(stream);
      if (fast.matchCount != plain.matchCount || fast.slots != plain.slots) std::abort();
    }
  }
  return 0;
}
