// What the match collection does differently on Windows: only a backslash ends a last
// component (a slash is an ordinary byte of the name), and the data of a list ends at Ctrl-Z,
// as in the C run-time's text mode.
#include <vector>

#include "match_collection_testing.h"

namespace {

using MatchCollectionWin32Test = match_collection_testing::MatchCollectionTest;

TEST_F(MatchCollectionWin32Test, SlashIsAnOrdinaryByte) {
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

TEST_F(MatchCollectionWin32Test, CtrlZEndsTheList) {
  EXPECT_EQ(collected("C:\\a\r\n\032C:\\b\r\n", "b"), std::vector<Text>{});
  EXPECT_EQ(collected("C:\\a\r\n\032C:\\b\r\n", "a"), std::vector<Text>{"C:\\a"});
}

}  // namespace
