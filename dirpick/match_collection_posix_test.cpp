// What the match collection does differently on POSIX: a slash ends a last component as a
// backslash does, and a list is read as binary, so of CR CR LF only the CR before the LF goes.
#include <vector>

#include "match_collection_testing.h"

namespace {

using MatchCollectionPlatform = MatchCollectionTest;

TEST_F(MatchCollectionPlatform, SlashEndsAComponent) {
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

TEST_F(MatchCollectionPlatform, ListsAreReadAsBinary) {
  EXPECT_EQ(collected("C:\\x\r\r\n", "x\r"), std::vector<Text>{"C:\\x\r"});
  EXPECT_EQ(collected("C:\\a\x1A\\b\r\n", "b"), std::vector<Text>{"C:\\a\x1A\\b"});
}

}  // namespace
