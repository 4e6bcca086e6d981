// The fixture of the match collection tests: a TEMP directory of the test's own with an
// active list written there, and collection by both the block scan and the plain loop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "match_collection.h"
#include "test_support.h"

class MatchCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  void writeList(const Text& bytes) const {
    std::ofstream out(dir_ / "Quor$5.00", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Collects with both the block scan and the plain loop; they must agree exactly.
  picker::MatchTable collect(const std::vector<Text>& arguments) {
    picker::MatchTable fast;
    picker::MatchTable plain;
    {
      SystemServices s;
      s.setArguments(arguments);
      picker::collectMatches(s, fast);
      EXPECT_TRUE(s.atEnd(1)) << "file number 1 must be free again";
    }
    {
      SystemServices s;
      s.setArguments(arguments);
      picker::collectMatchesLineByLine(s, plain);
    }
    EXPECT_EQ(fast.matchCount, plain.matchCount);
    EXPECT_EQ(fast.slots, plain.slots);
    return fast;
  }

  /// The matches of term in an active list of the given bytes.
  std::vector<Text> collected(const Text& list, const Text& term) {
    writeList(list);
    return matches(collect({term}));
  }

  static std::vector<Text> matches(const picker::MatchTable& table) {
    return std::vector<Text>(table.slots.begin(), table.slots.begin() + table.matchCount);
  }

  test_support::TemporaryDirectory scratch_{"match_collection_test"};
  std::filesystem::path dir_{scratch_.path()};
  test_support::ScopedEnvironment temp_{"TEMP", scratch_.path()};
};
