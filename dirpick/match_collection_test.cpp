/*
 * Checks collectMatches against hand-written results and against the plain line-by-line loop. The
 * collect helper runs that loop once and the block scan once per kernel the processor supports,
 * and fails the test itself when a count or a slot differs. The random and generated tests
 * therefore state no expected values and drop the returned table. The table returned is the plain
 * loop's, which the other fixture tests compare with literals.
 */
#include "match_collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "match_collection_testing.h"

namespace {

using match_collection_testing::MatchCollectionTest;

namespace fs = std::filesystem;
using picker::MatchTable;

struct TermCase {
  // The words of a command line; they are joined by single blanks into one term, so new and proj
  // find "New Proj" but not the name with two blanks.
  std::vector<Text> arguments;
  std::vector<Text> expected;
};

// Expected lines keep their case and trailing blanks, because the table holds the line as read and
// only the comparison is upper-cased. Bytes E9 and C9 stay different, since only a to z are
// folded.
TEST_F(MatchCollectionTest, TermsAgainstLastComponents) {
  writeList(
      "C:\\Users\\Docs\r\n"
      "C:\\DOCS\r\n"
      "D:\\MyDocs  \r\n"
      "D:\\Src\\Parser\r\n"
      "D:\\Src\\\r\n"
      "\r\n"
      "NoBackslash docs\r\n"
      "E:\\Work\\New Proj\r\n"
      "E:\\Work\\New  Proj\r\n"
      "F:\\Caf\xE9\r\n"
      "F:\\CAF\xC9\r\n"
      "G:\\a*b?c\r\n"
      "H:\\x\\y\\tail\n"
      "H:\\mixed/slash\\end");
  const std::vector<TermCase> cases = {
      {{}, {}},
      {{"docs"}, {"C:\\Users\\Docs", "C:\\DOCS", "D:\\MyDocs  ", "NoBackslash docs"}},
      {{"pars"}, {"D:\\Src\\Parser"}},
      {{"src"}, {}},
      {{"new", "proj"}, {"E:\\Work\\New Proj"}},
      {{"caf\xE9"}, {"F:\\Caf\xE9"}},
      {{"\xE9"}, {"F:\\Caf\xE9"}},
      {{"*b?"}, {"G:\\a*b?c"}},
      {{"x\\y"}, {}},
      {{"tail"}, {"H:\\x\\y\\tail"}},
      {{"end"}, {"H:\\mixed/slash\\end"}},
      {{""}, {}},
      {{" "}, {"D:\\MyDocs  ", "NoBackslash docs", "E:\\Work\\New Proj", "E:\\Work\\New  Proj"}},
  };
  for (const auto& c : cases) {
    const MatchTable table = collect(c.arguments);
    EXPECT_EQ(matches(table), c.expected) << (c.arguments.empty() ? Text("(none)") : c.arguments[0]);
    for (std::size_t i = static_cast<std::size_t>(table.matchCount); i < table.slots.size(); ++i) {
      EXPECT_EQ(table.slots[i], "");
    }
  }
}

// The totals are the exact limit, one more and far more. Every second line has the term only in a
// parent directory, so counting it would move hit399 out of slot 399.
TEST_F(MatchCollectionTest, FourHundredMatchesAreKeptAndTheRestOfTheFileIsRead) {
  for (int total : {400, 401, 1000}) {
    Text list;
    for (int i = 0; i < total; ++i) list += "C:\\dir\\hit" + std::to_string(i) + "\r\nC:\\hit\\other\r\n";
    writeList(list);
    const MatchTable table = collect({"hit"});
    EXPECT_EQ(table.matchCount, 400) << total;
    EXPECT_EQ(table.slots[0], "C:\\dir\\hit0");
    EXPECT_EQ(table.slots[399], "C:\\dir\\hit399");
    EXPECT_EQ(table.slots[400], "");
  }
  Text list;
  for (int i = 0; i < 399; ++i) list += "C:\\hit\r\n";
  writeList(list);
  EXPECT_EQ(collect({"hit"}).matchCount, 399);
}

TEST_F(MatchCollectionTest, MissingEmptyOrUnreadableListGivesNoMatch) {
  EXPECT_EQ(collect({"x"}).matchCount, 0);  // missing
  writeList("");
  EXPECT_EQ(collect({"x"}).matchCount, 0);
  // The file has to go first, or its name would be taken when the directory is created.
  fs::remove(dir_ / "Quor$5.00");
  fs::create_directory(dir_ / "Quor$5.00");  // a directory in its place
  EXPECT_EQ(collect({"x"}).matchCount, 0);
}

TEST_F(MatchCollectionTest, BadBytesNeverCrash) {
  // Only CR bytes, NUL bytes, a CR that must not be part of the last line, binary noise.
  writeList("\r\r\r\r");
  EXPECT_EQ(collect({"\r"}).matchCount, 1);
  // The length is given because the text holds NUL bytes: 11 bytes of path, CR LF, then 5 bytes
  // without a line end.
  writeList(Text("C:\\a\0b\\n\0ul\r\nC:\\x\r", 18));
  EXPECT_EQ(matches(collect({Text("n\0u", 3)})), std::vector<Text>{Text("C:\\a\0b\\n\0ul", 11)});
  EXPECT_EQ(collect({"x\r"}).matchCount, 0);
  writeList("C:\\x\r\r\n");  // CR CR LF: only the CR before the LF leaves the line
  EXPECT_EQ(matches(collect({"x\r"})), std::vector<Text>{"C:\\x\r"});
  EXPECT_EQ(matches(collect({"x"})), std::vector<Text>{"C:\\x\r"});
  EXPECT_EQ(collect({"\n"}).matchCount, 0);
}

// The fixed seed repeats the same lists on each run. Adjacent parts can form a term, as "src", " "
// and "a" do for "rc a". Every fifth round is long, every third is raw bytes, and round 0 is both.
TEST_F(MatchCollectionTest, BlockScanMatchesThePlainLoopOnRandomLists) {
  std::mt19937 rng(99);
  const std::vector<Text> parts = {"src", "SRC", "Src", "a", "ab", "\\", "/", "\r", "\n", "\r\n",
                                   " ", "\xE9", Text("\0", 1), "docs", "xsrcx", "AppData"};
  const std::vector<std::vector<Text>> terms = {{"src"}, {"a"}, {"ab"}, {"s"}, {"appdata"}, {"\xE9"},
                                                {"c\r"}, {Text("\0", 1)}, {"rc a"}, {"srcx"}};
  for (int round = 0; round < 60; ++round) {
    Text list;
    const int pieces = (round % 5 == 0) ? 60000 : 1 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < pieces; ++i) {
      if (round % 3 == 0) {
        list.push_back(static_cast<char>(rng()));  // random bytes
      } else {
        list += parts[rng() % parts.size()];
      }
    }
    writeList(list);
    for (const auto& term : terms) collect(term);  // collect compares the two
    // The checks in collect do not stop the test, so this ends it at the first bad round and names
    // it.
    if (HasFailure()) FAIL() << "round " << round;
  }
}

// A word ends about one line in eight, some 5000 of 40000, so the table fills early for most
// terms. The last term holds a backslash and can match no component.
TEST_F(MatchCollectionTest, GeneratedListsAgreeWithThePlainLoop) {
  Text list;
  std::mt19937 rng(5);
  const std::vector<Text> words = {"Users", "AppData", "Local", "src", "Release", "Caf\xE9", "x64", "docs"};
  for (int i = 0; i < 40000; ++i) {
    list += "C:";
    const int depth = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < depth; ++d) list += "\\" + words[rng() % words.size()];
    list += (i % 7 == 0) ? "\n" : "\r\n";
  }
  writeList(list);
  for (const char* term : {"src", "appdata", "docs", "l", "caf\xE9", "x6", "users\\appdata"}) collect({term});
}

// The first line has no separator, so its last component is the whole line and the match lies at
// its very end.
TEST_F(MatchCollectionTest, AHundredMegabyteLine) {
  Text list(100u * 1024 * 1024, 'a');
  list += "needle\r\nC:\\needle\r\n";
  writeList(list);
  EXPECT_EQ(matches(collect({"needle"})).size(), 2u);
}

// A separator at the end leaves an empty component, unlike in the daily mode.
TEST(MatchCollection, LastComponent) {
  EXPECT_EQ(picker::lastComponent("D:\\SRC\\PARSER"), "PARSER");
  EXPECT_EQ(picker::lastComponent("D:\\SRC\\"), "");
  EXPECT_EQ(picker::lastComponent("PLAIN"), "PLAIN");
  EXPECT_EQ(picker::lastComponent(""), "");
  EXPECT_EQ(picker::lastComponent("\\"), "");
}

}  // namespace
