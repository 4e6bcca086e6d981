// What the match collection tests share: a TEMP of the test's own with an active list
// written there, and collection by both the block scan and the plain loop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "line_by_line_collection.h"
#include "match_collection.h"
#include "test_support.h"

namespace match_collection_testing {

class MatchCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  void writeList(const Text& bytes) const { temp_.write({{"Quor$5.00", bytes}}); }

  // Collects with both the block scan and the plain loop the request that main makes of
  // these arguments; the two must agree exactly.
  picker::MatchTable collect(const std::vector<Text>& arguments) {
    picker::MatchTable fast;
    picker::MatchTable plain;
    SystemServices s;
    s.setArguments(arguments);
    const picker::PickRequest request = picker::classicRequest(s.commandTail(), s.environment("temp"));
    picker::collectMatches(s, request, fast);
    EXPECT_TRUE(s.atEnd(1)) << "file number 1 must be free again";
    picker::collectMatchesLineByLine(s, request, plain);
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

  test_support::ScratchTemp temp_{"match_collection_test"};
  std::filesystem::path dir_{temp_.path()};
};

}  // namespace match_collection_testing
