// Runs the picker's match collection alone and prints matchCount.
//
//   collect_bench [--plain | --memory] DIR [TERM...]
//   collect_bench --kernel         prints the kernel the block scan uses here and the number
//                                  of threads that share a large list's blocks
//
// DIR becomes TEMP, so the active list read is DIR/Quor$5.00. --plain runs the plain
// line-by-line loop instead of the block scan, to compare the two. --memory runs the block
// scan and also prints the largest anonymous and file-backed resident memory seen after any
// block of lines (RssAnon and RssFile of /proc/self/status) and the peak resident set
// (VmHWM), in kB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "block_matcher.h"
#include "line_by_line_collection.h"
#include "match_collection.h"
#include "system_services.h"

namespace {

long statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}

// Hands every block on to the matcher and samples the resident memory after it.
class MemoryProbe final : public LineBlockVisitor {
 public:
  explicit MemoryProbe(picker::BlockMatcher& matcher) : matcher_(matcher) {}
  void lines(const char* data, std::size_t size) override {
    matcher_.lines(data, size);
    sample();
  }
  void partOfLongLine(const char* data, std::size_t size) override { matcher_.partOfLongLine(data, size); }
  bool endOfLongLine(const char* data, std::size_t size) override { return matcher_.endOfLongLine(data, size); }
  void sample() {
    const long anon = statusField("RssAnon");
    const long file = statusField("RssFile");
    if (anon > anon_) anon_ = anon;
    if (file > file_) file_ = file;
  }
  long anon_ = 0;
  long file_ = 0;

 private:
  picker::BlockMatcher& matcher_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--kernel") == 0) {
    std::printf("%s, %d scan threads\n", picker::kernelName(picker::activeKernel()),
                picker::ScanSharing::defaultThreads());
    return 0;
  }
  int first = 1;
  const bool plain = first < argc && std::strcmp(argv[first], "--plain") == 0;
  const bool memory = first < argc && std::strcmp(argv[first], "--memory") == 0;
  if (plain || memory) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: collect_bench [--plain | --memory] DIR [TERM...]\n");
    return 2;
  }
  setenv("TEMP", argv[first], 1);
  std::vector<Text> terms(argv + first + 1, argv + argc);
  SystemServices& services = SystemServices::process();
  services.setArguments(std::move(terms));
  const picker::PickRequest request = picker::classicRequest(services.commandTail(), services.environment("temp"));
  static picker::MatchTable table;
  if (plain) {
    picker::collectMatchesLineByLine(services, request, table);
  } else if (memory) {
    services.openInput(request.listPath, 1);
    const Text term = TextOps::upper(request.term);  // the matcher keeps a reference to it
    picker::BlockMatcher matcher(table, term);
    MemoryProbe probe(matcher);
    probe.sample();
    services.scanLines(1, probe);
    services.close(1);
    std::printf("%d matches; largest RssAnon %ld kB, RssFile %ld kB; VmHWM %ld kB\n", table.matchCount, probe.anon_,
                probe.file_, statusField("VmHWM"));
    return 0;
  } else {
    picker::collectMatches(services, request, table);
  }
  std::printf("%d\n", table.matchCount);
  return 0;
}
