/*
 * Checks the exact text of the progress line for paths that fit, are cut to their end, or are
 * dropped, and for controls, invalid bytes and wide characters.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

namespace listscan {
namespace {

TEST(ProgressTest, CountAndThePathsEndFitTheWidth) {
  // Each expected text fills width - 1 columns, not bytes: a CJK character here is three bytes but
  // two columns. At width 19 the path is left out, since 13 + 2 + 4 exceeds 18.
  struct Case {
    std::uint64_t count;
    Text path;
    int width;
    bool utf8;
    Text expected;
  } cases[] = {
      {1, "/a", 20, true, "1 directory  /a    "},
      {42, "/home/me/src", 30, true, "42 directories  /home/me/src "},
      {42, "/home/me/src/project", 30, true, "42 directories  ...rc/project"},
      {7, "/x", 10, true, "7 directo"},
      {7, "/x", 19, true, "7 directories     "},
      {7, "/x", 21, true, "7 directories  /x   "},
      {3, "/a\x1b[2J", 30, true, "3 directories  /a?[2J        "},
      {3, "/\xc3\xa9t\xc3\xa9", 24, true, "3 directories  /\xc3\xa9t\xc3\xa9    "},
      {3, "/\xc2\x9b" "1m\xff", 24, true, "3 directories  /?1m?   "},
      {3, "/\xe6\x97\xa5\xe6\x9c\xac", 22, true, "3 directories  /\xe6\x97\xa5\xe6\x9c\xac "},
      {3, "/\xe6\x97\xa5\xe6\x9c\xac", 20, true, "3 directories  ... "},
      {3, "/ab\xe6\x97\xa5\xe6\x9c\xac", 22, true, "3 directories  ...\xe6\x9c\xac "},
      {3, "C:\\\x82t\x82", 24, false, "3 directories  C:\\\x82t\x82  "},
      {3, "\x7f", 20, false, "3 directories  ?   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.count, c.path, c.width, c.utf8), c.expected) << c.path << " in " << c.width;
  }
}

}  // namespace
}  // namespace listscan
