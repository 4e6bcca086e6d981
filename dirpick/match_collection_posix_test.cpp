// What the match collection does differently on POSIX: a slash ends a last component as a
// backslash does, and a Ctrl-Z in a list is a byte like any other.
#include <vector>

#include "match_collection_testing.h"

namespace {

using MatchCollectionPosixTest = match_collection_testing::MatchCollectionTest;

TEST_F(MatchCollectionPosixTest, SlashEndsAComponent) {
  const Text list = "/home/anna/projects/parser\n/home/anna/src/x\r\nH:\\mixed/slash\\end\r\nC:\\dir/end\r\n";
  const struct {
    Text term;
    std::vector<Text> expected;
  } cases[] = {
      {"pars", {"/home/anna/projects/parser"}},
      {"src", {}},
      {"anna", {}},
      {"dir", {}},
      {"end", {"H:\\mixed/slash\\end", "C:\\dir/end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collected(list, c.term), c.expected) << c.term;
  EXPECT_EQ(picker::lastComponent("/HOME/ANNA/SRC"), "SRC");
  EXPECT_EQ(picker::lastComponent("C:\\DIR/END"), "END");
  EXPECT_EQ(picker::lastComponent("/"), "");
}

TEST_F(MatchCollectionPosixTest, CtrlZIsAByte) {
  EXPECT_EQ(collected("C:\\a\x1A\\b\r\n", "b"), std::vector<Text>{"C:\\a\x1A\\b"});
}

}  // namespace
