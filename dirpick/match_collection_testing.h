// What the match collection tests share: a TEMP of the test's own with an active list
// written there, and collection by both the block scan and the plain loop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "block_matcher.h"
#include "line_by_line_collection.h"
#include "match_collection.h"
#include "test_support.h"

namespace match_collection_testing {

class MatchCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  void writeList(const Text& bytes) const { temp_.write({{"Quor$5.00", bytes}}); }

  // Collects with the plain loop and with the block scan through every kernel the processor
  // can run; they must all agree exactly.
  picker::MatchTable collect(const std::vector<Text>& arguments) {
    picker::MatchTable plain;
    {
      SystemServices s;
      s.setArguments(arguments);
      picker::collectMatchesLineByLine(s, requestOf(s), plain);
    }
    const picker::MatchKernel kept = picker::activeKernel();
    for (const picker::MatchKernel kernel : supportedKernels()) {
      picker::setActiveKernel(kernel);
      picker::MatchTable fast;
      SystemServices s;
      s.setArguments(arguments);
      picker::collectMatches(s, requestOf(s), fast);
      EXPECT_TRUE(s.atEnd(1)) << "file number 1 must be free again";
      EXPECT_EQ(fast.matchCount, plain.matchCount) << picker::kernelName(kernel);
      EXPECT_EQ(fast.slots, plain.slots) << picker::kernelName(kernel);
    }
    picker::setActiveKernel(kept);
    return plain;
  }

  /// The request that main makes of the arguments given to s.
  static picker::PickRequest requestOf(SystemServices& s) {
    return picker::classicRequest(s.commandTail(), s.environment("temp"));
  }

  /// The kernels of the block scan that this processor can run, the plain one first.
  static std::vector<picker::MatchKernel> supportedKernels() {
    std::vector<picker::MatchKernel> kernels;
    for (const auto k : {picker::MatchKernel::kPlain, picker::MatchKernel::kSse2, picker::MatchKernel::kAvx2}) {
      if (picker::kernelSupported(k)) kernels.push_back(k);
    }
    return kernels;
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
