// walk_bench THREADS ROOT...: the walk of listscan with a given number of threads, its lines
// counted and dropped; prints the count and the time. Picks listscan's thread count.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "scan_walk.h"

namespace {

class Counter final : public listscan::LineSink {
 public:
  bool line(const Text& path) override {
    bytes += path.size() + 2;
    return true;
  }
  std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: walk_bench THREADS ROOT...\n");
    return 2;
  }
  listscan::WalkSettings settings;
  settings.threads = std::atoi(argv[1]);
  std::vector<Text> roots(argv + 2, argv + argc);
  const auto source = listscan::makePlatformSource();
  Counter counter;
  const auto start = std::chrono::steady_clock::now();
  const listscan::WalkResult result = listscan::walk(*source, roots, settings, counter);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d threads: %llu directories, %zu bytes, %.3f s\n", settings.threads,
              static_cast<unsigned long long>(result.counts.directories), counter.bytes, seconds);
  return 0;
}
