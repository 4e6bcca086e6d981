// Writes a deterministic active list of Windows-style directory paths with CR LF line ends,
// in the order a recursive directory listing gives them.
//
//   make_list LINES FILE
//
// The same LINES always give the same bytes, on every platform. What the benchmark relies on:
//   - "src" and "test" are common last components (thousands of matching lines);
//   - "Zyzzquab" is the last component of exactly one line, in the middle of the list;
//   - "AppData" occurs in about 65 % of the lines but only in middle components, never in the
//     last one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A small fixed generator, so the lists do not depend on a library's random engine.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// Roots under a profile's AppData (as in a real profile, where application data outnumbers
// everything else), and the others.
const char* const kAppDataRoots[] = {
    "C:\\Users\\anna.berg\\AppData\\Local",
    "C:\\Users\\anna.berg\\AppData\\Roaming",
    "C:\\Users\\jk\\AppData\\Local\\Packages",
};
const char* const kOtherRoots[] = {
    "C:\\Users\\anna.berg\\Documents",
    "C:\\Users\\Public\\Pictures",
    "C:\\Program Files",
    "C:\\Program Files (x86)",
    "D:\\Projects",
    "D:\\Archive\\2019",
    "E:\\Media\\Music",
};

// Never "appdata" nor "zyzzquab" inside any of these.
const char* const kWords[] = {
    "src", "include", "lib", "bin", "obj", "Debug", "Release", "x64", "docs", "test",
    "tests", "assets", "images", "icons", "node_modules", "packages", "build", "cache",
    "Microsoft", "Google", "Chrome", "User Data", "Default", "Extensions", "config", "temp",
    "logs", "backup", "Photos", "Music", "Videos", "Downloads", "Invoices", "Reports", "Q1",
    "Q2", "Q3", "Q4", "2020", "2021", "2022", "2023", "Holiday", "Family", "Scans",
    "Templates", "Fonts", "Themes", "Plugins", "locales", "resources", "data", "Data",
    "Settings", "Profiles", "Sessions", "drivers", "en-US", "de-DE", "fr-FR", "R\xE9sum\xE9s",
    "Caf\xE9 Menus", "old", "new", "archive", "Client Work", "Project Phoenix", "parser",
    "lexer", "runtime", "platform", "win32", "posix", "third_party", "vendor", "scripts",
    "tools", "examples", "samples", "fixtures", "snapshots", "coverage", "dist", "out",
    "public", "private", "static", "styles", "components", "models", "views", "controllers",
    "migrations", "Mozilla", "Firefox", "Thunderbird", "Steam", "steamapps", "common",
    "Adobe", "Acrobat", "Office16", "Outlook", "OneNote", "Teams", "Slack", "Zoom", "Git",
    "mingw64", "usr", "share", "man", "etc", "var", "Python311", "site-packages", "numpy",
    "core", "tzdata", "__pycache__", "CMakeFiles", "Testing", "Temporary", "Intermediate",
};

constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
constexpr std::uint32_t kAppDataRootCount = sizeof kAppDataRoots / sizeof kAppDataRoots[0];
constexpr std::uint32_t kOtherRootCount = sizeof kOtherRoots / sizeof kOtherRoots[0];

// A root under AppData while fewer than 65 % of the lines so far are, another one otherwise,
// so that the share is near 65 % at every size.
const char* chooseRoot(Lcg& rng, long long appDataLines, long long lines) {
  if (appDataLines * 100 < lines * 65) return kAppDataRoots[rng.below(kAppDataRootCount)];
  return kOtherRoots[rng.below(kOtherRootCount)];
}

std::string componentName(Lcg& rng) {
  const std::uint32_t kind = rng.below(20);
  std::string name;
  if (kind == 0) {  // a version number
    name.append(std::to_string(rng.below(20))).append(".");
    name.append(std::to_string(rng.below(10))).append(".");
    name.append(std::to_string(rng.below(300)));
    return name;
  }
  if (kind == 1) {  // a hexadecimal identifier
    static const char hex[] = "0123456789ABCDEF";
    name.push_back('{');
    for (int i = 0; i < 8; ++i) name.push_back(hex[rng.below(16)]);
    name.push_back('-');
    name.append(std::to_string(1000 + rng.below(9000))).push_back('}');
    return name;
  }
  name.append(kWords[rng.below(kWordCount)]);
  if (kind == 2) name.append(" (").append(std::to_string(1 + rng.below(9))).append(")");
  if (kind == 3) name.append("_").append(std::to_string(rng.below(100)));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_list LINES FILE\n");
    return 2;
  }
  const long long lines = std::atoll(argv[1]);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || lines < 1) {
    std::fprintf(stderr, "make_list: cannot write %s\n", argv[2]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  Lcg rng(0x5eed0f11e5ULL);
  const long long rareLine = lines / 2;
  std::vector<std::string> stack;
  std::string root = chooseRoot(rng, 0, 0);
  long long appDataLines = 0;
  for (long long i = 0; i < lines; ++i) {
    // A walk of a directory tree: go down, go to a sibling, or climb; now and then a new root.
    const std::uint32_t step = rng.below(100);
    if (stack.empty() || (step < 45 && stack.size() < 9)) {
      stack.push_back(componentName(rng));
    } else if (step < 85) {
      stack.back() = componentName(rng);
    } else {
      const std::size_t climb = 1 + rng.below(static_cast<std::uint32_t>(stack.size()));
      stack.resize(stack.size() - climb + 1);
      stack.back() = componentName(rng);
    }
    if (rng.below(4000) == 0) {
      root = chooseRoot(rng, appDataLines, i);
      stack.assign(1, componentName(rng));
    }
    if (root.find("AppData") != std::string::npos) ++appDataLines;
    std::string line = root;
    for (const std::string& part : stack) line.append("\\").append(part);
    if (i == rareLine) line = "D:\\Projects\\Client Work\\Zyzzquab";
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
