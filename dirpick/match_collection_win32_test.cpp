// What the match collection does differently on Windows: only a backslash ends a last
// component (a slash is an ordinary byte of the name), and a list is read in the C
// run-time's text mode, which turns CR LF into LF and ends the data at Ctrl-Z.
#include <vector>

#include "match_collection_testing.h"

namespace {

using MatchCollectionPlatform = MatchCollectionTest;

TEST_F(MatchCollectionPlatform, SlashIsAnOrdinaryByte) {
  const Text list = "/home/anna/projects/parser\n/home/anna/src/x\r\nH:\\mixed/slash\\end\r\nC:\\dir/end\r\n";
  const struct {
    Text term;
    std::vector<Text> expected;
  } cases[] = {
      {"pars", {"/home/anna/projects/parser"}},
      {"src", {"/home/anna/src/x"}},
      {"anna", {"/home/anna/projects/parser", "/home/anna/src/x"}},
      {"dir", {"C:\\dir/end"}},
      {"end", {"H:\\mixed/slash\\end", "C:\\dir/end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collected(list, c.term), c.expected) << c.term;
  EXPECT_EQ(picker::lastComponent("/HOME/ANNA/SRC"), "/HOME/ANNA/SRC");
  EXPECT_EQ(picker::lastComponent("C:\\DIR/END"), "DIR/END");
  EXPECT_EQ(picker::lastComponent("/"), "/");
}

TEST_F(MatchCollectionPlatform, ListsAreReadInTextMode) {
  EXPECT_EQ(collected("C:\\x\r\r\n", "x\r"), std::vector<Text>{});
  EXPECT_EQ(collected("C:\\x\r\r\n", "x"), std::vector<Text>{"C:\\x"});
  EXPECT_EQ(collected("C:\\a\r\n\032C:\\b\r\n", "b"), std::vector<Text>{});
  EXPECT_EQ(collected("C:\\a\r\n\032C:\\b\r\n", "a"), std::vector<Text>{"C:\\a"});
}

}  // namespace
