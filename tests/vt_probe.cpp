// A probe of the terminal output in a real terminal. It prints, wraps, scrolls past the last
// row and colours text through the process's console terminal, does the same calls on an
// 80x25 console model, and writes the model's rows to a file, so that a test can compare
// the terminal's screen with the model.
//
//   vt_probe DUMPFILE   the run above; DUMPFILE gets one line per row:
//                       "<bytes in hex> <attributes, two hex digits each>", then "cursor X Y"
//   vt_probe --bench    bytes and writes per repaint of an 80x20 area, on a captured terminal
#include <cstdio>
#include <string>
#include <vector>

#include "console_model.h"
#include "console_terminal.h"
#include "system_services.h"
#include "vt_console.h"

namespace {

void drive(console::ConsoleTerminal& t) {
  t.setColor(10, 0);
  t.print("green");
  t.setColor(7, 0);
  t.print(" grey ");
  t.setColor(14, 1);
  t.print(std::string("yellow on blue \x1e\x1f"));
  t.setColor(7, 0);
  t.newline();
  std::string longText;
  for (int i = 0; i < 19; ++i) longText += "wrap" + std::to_string(i % 10) + "-word ";
  t.print(longText);
  t.newline();
  for (int i = 1; i <= 30; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %02d", i);
    if (i % 7 == 0) t.setColor(12, 0);
    t.print(line);
    t.setColor(7, 0);
    if (i == 15) t.print(" caf\xc3\xa9 \xe2\x94\x82");
    t.newline();
  }
  t.setColor(15, 4);
  t.print("end");
  t.setColor(7, 0);
}

int runProbe(const char* dumpPath) {
  console::ConsoleTerminal& real = console::ConsoleTerminal::process();
  const int startRow = real.cursorRow();
  console::ConsoleModel model(80, 25);
  model.setCursorPosition(0, startRow > 0 ? startRow - 1 : 0);
  SystemServices services;
  console::ConsoleTerminal shadow(model, services);
  drive(real);
  drive(shadow);
  std::FILE* f = std::fopen(dumpPath, "w");
  if (f == nullptr) return 1;
  for (int y = 0; y < model.height(); ++y) {
    for (int x = 0; x < model.width(); ++x) std::fprintf(f, "%02x", model.cell(x, y).ch);
    std::fputc(' ', f);
    for (int x = 0; x < model.width(); ++x) std::fprintf(f, "%02x", model.cell(x, y).attributes & 0xFF);
    std::fputc('\n', f);
  }
  std::fprintf(f, "cursor %d %d\n", model.cursor().x, model.cursor().y);
  std::fclose(f);
  return 0;
}

int runBench() {
  std::vector<size_t> writes;
  console::VtConsole tty(80, 25, [&](std::string_view bytes) { writes.push_back(bytes.size()); });
  SystemServices services;
  console::ConsoleTerminal t(tty, services);
  auto repaint = [&](int highlight) {
    for (int row = 1; row <= 20; ++row) {
      t.locate(row, 1, -1);
      t.setColor(row == highlight ? 10 : 7, 0);
      std::string line = "C:\\Users\\someone\\projects\\directory number " + std::to_string(row);
      line.resize(80, ' ');
      t.print(line);
    }
    t.locate(21, 1, -1);
    writes.clear();
    t.waitForInput(0);
    size_t bytes = 0;
    for (size_t w : writes) bytes += w;
    return std::pair<size_t, size_t>(bytes, writes.size());
  };
  t.hideCursor();
  const struct {
    const char* name;
    int highlight;
  } passes[] = {{"first paint of 80x20", 1}, {"same again (unchanged)", 1}, {"highlight moved down", 2}};
  std::printf("%-26s %8s %7s\n", "repaint", "bytes", "writes");
  for (const auto& pass : passes) {
    const auto [bytes, count] = repaint(pass.highlight);
    std::printf("%-26s %8zu %7zu\n", pass.name, bytes, count);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--bench") return runBench();
  if (argc != 2) return 2;
  return runProbe(argv[1]);
}
