/*
 * Checks that ReportAssertionFailure passes its function, file, line and description to a handler
 * installed with SetAssertionFailureHandler and then returns, and that the default handler writes
 * one formatted line to standard error and returns.
 */
#include "platform/foundation/assertion_report.h"

#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(AssertionReportTest, InstalledHandlerGetsTheFailureAndTheCallReturns) {
  std::vector<AssertionFailure> seen;
  AssertionFailureHandler previous = SetAssertionFailureHandler(
      [&](const AssertionFailure& failure) { seen.push_back(failure); });
  ReportAssertionFailure("f", "file.cc", 7, "went wrong");
  // The previous handler is put back before the checks, so a failing assertion cannot leave this
  // test's handler installed for the default-handler test that follows.
  SetAssertionFailureHandler(std::move(previous));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].function, "f");
  EXPECT_EQ(seen[0].file, "file.cc");
  EXPECT_EQ(seen[0].line, 7u);
  EXPECT_EQ(seen[0].description, "went wrong");
}

TEST(AssertionReportTest, DefaultHandlerWritesToStandardErrorAndReturns) {
  testing::internal::CaptureStderr();
  ReportAssertionFailure("f", "file.cc", 7, "went wrong");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** Assertion failure in f, file.cc:7: went wrong\n");
}

}  // namespace
}  // namespace platform
