// make_tree DIR COUNT: makes COUNT directories below DIR (which must not exist yet), the same
// tree for the same COUNT: names of letters in both cases, digits, blanks, "-", "_" and UTF-8,
// a few hidden directories, symbolic links and files among them. Used by the end-to-end test
// and the benchmark of listscan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15u;

std::uint64_t next() {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717u;
}

std::string name(std::uint64_t serial) {
  static const char* const kStems[] = {"src", "Docs", "build", "test", "My Files", "caf\xc3\xa9", "lib-2",
                                       "data_set", "Photos 2024", "node", "x", "ZETA", "alpha", "Beta"};
  std::string n = kStems[next() % (sizeof kStems / sizeof *kStems)];
  n += (next() % 2 != 0) ? "-" : "_";
  n += std::to_string(serial);
  if (next() % 50 != 0) return n;
  std::string hidden(1, '.');
  return hidden.append(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_tree DIR COUNT\n");
    return 2;
  }
  const std::string root = argv[1];
  const long count = std::atol(argv[2]);
  if (mkdir(root.c_str(), 0755) != 0) {
    std::perror(root.c_str());
    return 1;
  }
  std::deque<std::string> frontier = {root};
  long made = 0;
  std::uint64_t serial = 0;
  while (made < count && !frontier.empty()) {
    const std::string parent = frontier.front();
    frontier.pop_front();
    const int children = static_cast<int>(next() % 15);
    for (int i = 0; i < children && made < count; ++i) {
      const std::string path = parent + "/" + name(++serial);
      if (mkdir(path.c_str(), 0755) != 0) {
        std::perror(path.c_str());
        return 1;
      }
      ++made;
      frontier.push_back(path);
      if (next() % 100 == 0) {
        if (symlink(path.c_str(), (path + ".link").c_str()) != 0) return 1;
      }
      if (next() % 20 == 0) {
        const int fd = open((path + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd != -1) close(fd);
      }
    }
    if (frontier.empty() && made < count) frontier.push_back(parent);  // a run of empty fan-outs
  }
  return 0;
}
