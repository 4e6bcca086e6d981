// What the system services do with Windows-only things: the C run-time's text mode for
// input files, and one environment variable whatever the case of its name.
#include <gtest/gtest.h>

#include <vector>

#include "system_services.h"
#include "system_services_testing.h"
#include "test_support.h"

namespace {

using system_services_testing::LineCase;
using SystemServicesWin32Test = system_services_testing::SystemServicesTest;

// Text mode turns CR LF into LF and ends the data at Ctrl-Z; then the line rules apply.
TEST_F(SystemServicesWin32Test, LineRulesOfTextModeReading) {
  const std::vector<LineCase> cases = {
      {"CR CR LF loses both CR bytes", "a\r\r\nb", {"a", "b"}},
      {"Ctrl-Z ends the file", "\xE9\x1A\xFF\n", {"\xE9"}},
      {"Ctrl-Z after a whole line", "a\r\n\032b\r\n", {"a"}},
  };
  expectLineRules(cases);
}

TEST(SystemServicesWin32Environment, NamesDifferingInCaseAreOneVariable) {
  SystemServices s;
  test_support::setEnvironment("DIRPICK_TEST_VALUE", "/some where");
  test_support::setEnvironment("dirpick_test_value", "lower");
  EXPECT_EQ(s.environment("dirpick_test_value"), "lower");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "lower");
  test_support::unsetEnvironment("dirpick_test_value");
  EXPECT_EQ(s.environment("DIRPICK_TEST_VALUE"), "");
}

}  // namespace
