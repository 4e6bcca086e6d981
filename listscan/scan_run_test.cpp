/*
 * Checks the two parts of the program that touch neither disk nor environment. A table of command
 * lines goes through parseOptions, and summaryText is compared byte for byte, line breaks
 * included.
 */
#include "scan_run.h"

#include <gtest/gtest.h>

namespace listscan {
namespace {

TEST(OptionsTest, CommandLines) {
  struct Case {
    std::vector<Text> arguments;
    bool all, quiet, help, version;
    std::vector<Text> roots;
    Text error;
    // Last and with a default, so that rows without exclusions can leave it out.
    std::vector<Text> exclusions = {};
  } cases[] = {
      {{}, false, false, false, false, {}, ""},
      {{"--exclude", "node_modules", "/a", "--exclude=*/build", "--exclude", "--all"}, false, false, false, false,
       {"/a"}, "", {"node_modules", "*/build", "--all"}},
      {{"/a", "--exclude"}, false, false, false, false, {}, "option '--exclude' needs a PATTERN"},
      {{"--exclude="}, false, false, false, false, {}, "an empty PATTERN for '--exclude'"},
      {{"--all", "/a", "b"}, true, false, false, false, {"/a", "b"}, ""},
      {{"/a", "--quiet", "/b"}, false, true, false, false, {"/a", "/b"}, ""},
      {{"--help"}, false, false, true, false, {}, ""},
      {{"--version", "--all"}, true, false, false, true, {}, ""},
      {{"--", "--all", "-x"}, false, false, false, false, {"--all", "-x"}, ""},
      {{"-", ""}, false, false, false, false, {"-", ""}, ""},
      {{"--al"}, false, false, false, false, {}, "unknown option '--al'"},
      {{"/a", "-q"}, false, false, false, false, {"/a"}, "unknown option '-q'"},
      {{"--all=yes"}, false, false, false, false, {}, "unknown option '--all=yes'"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv;
    // argv only borrows the strings' characters; c.arguments must outlive the call to
    // parseOptions.
    for (const Text& argument : c.arguments) argv.push_back(argument.c_str());
    const Options options = parseOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.error, c.error);
    // Parsing stops at the first error, so only the message is compared for such a row; its other
    // columns are not checked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(options.all, c.all);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    EXPECT_EQ(options.roots, c.roots);
    EXPECT_EQ(options.exclusions, c.exclusions);
  }
}

TEST(SummaryTest, NamesEachLeftOutCountThatIsNotZeroIn80Columns) {
  WalkCounts none;
  none.directories = 1;
  EXPECT_EQ(summaryText(none, 0.5, "/t/Quor$5.00"), "listscan: 1 directory in 0.50 s; list /t/Quor$5.00\n");

  WalkCounts all;
  all.directories = 1200;
  all.unreadable = 1;
  all.otherFileSystems = 2;
  all.tooLong = 1;
  // Filled by position: 3 hidden, 1 link, 2 names no line can hold and 5 the code page cannot
  // spell. A new order of the members would swap the counts in the text below.
  all.leftOut = {3, 1, 2, 5};
  EXPECT_EQ(summaryText(all, 12.345, "C:\\T\\Quor$5.00"),
            "listscan: 1200 directories in 12.35 s; left out 3 hidden, 1 link,\n"
            "  2 on other file systems, 1 unreadable, 2 names no line can hold,\n"
            "  5 names the code page cannot spell, 1 path too long; list C:\\T\\Quor$5.00\n");
  // "list " and the 101 characters of the path make a piece of 106, longer than a whole line. It
  // moves to a line of its own and is not cut.
  const Text longPath = "/" + Text(100, 'p');
  EXPECT_EQ(summaryText(none, 0.5, longPath), "listscan: 1 directory in 0.50 s;\n  list " + longPath + "\n");
}

}  // namespace
}  // namespace listscan
