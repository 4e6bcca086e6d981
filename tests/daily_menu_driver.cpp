// Runs the daily menu on the process's terminal over a list file, so that a test or a bench
// can drive it through a pty or tmux without the rest of the daily mode.
//
//   daily_menu_driver LIST [QUERY]   the lines of LIST searched for QUERY (nothing recorded);
//                                    NO_COLOR as the daily mode reads it; the names
//                                    UTF-8 where the console shows UTF-8, else bytes of
//                                    its code page. On Windows DIRPICK_TEST_OUTPUT_CP sets
//                                    the console's output code page first.
// Status 0 and "chosen PATH" on stderr, 1 "cancelled", 130 "interrupted"; 2 for a list
// that cannot be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "console_terminal.h"
#include "daily_menu.h"
#include "daily_query.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: daily_menu_driver LIST [QUERY]\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) return 2;
  std::string list(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(list.data(), static_cast<std::streamsize>(list.size()))) return 2;
  const std::vector<Visit> record;
  picker::DailyCandidates candidates(list, record, 0);
  picker::DailyQuery query(candidates);
  if (argc == 3) query.assign(argv[2]);
#ifdef _WIN32
  if (const char* codePage = std::getenv("DIRPICK_TEST_OUTPUT_CP")) SetConsoleOutputCP(std::atoi(codePage));
#endif
  console::ConsoleTerminal& terminal = console::ConsoleTerminal::process();
  picker::DailyMenuOptions options = picker::dailyMenuOptions(std::getenv("NO_COLOR"));
  options.encoding = console::outputIsUtf8() ? terminal_text::Encoding::utf8 : terminal_text::Encoding::codePage;
  const picker::MenuOutcome outcome = picker::runDailyMenu(terminal, query, options);
  terminal.showCursor();
  switch (outcome.kind) {
    case picker::MenuOutcome::chosen:
      std::fprintf(stderr, "chosen %s\n", outcome.path.c_str());
      return 0;
    case picker::MenuOutcome::cancelled:
      std::fputs("cancelled\n", stderr);
      return 1;
    case picker::MenuOutcome::interrupted:
      std::fputs("interrupted\n", stderr);
      return 130;
  }
  return 1;
}
