/*
 * Checks that a failed assertion throws an Exception carrying its name and formatted reason. It
 * also checks that an uncaught failure ends the program after printing where it failed.
 */
#include "platform/foundation/exception.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(ExceptionTest, FailedAssertionRaisesAnInternalInconsistency) {
  try {
    // "%@" takes the string's text and "%d" the integer, giving "writer w won't be used (7)".
    AssertionHandler::currentHandler().handleFailureInFunction(
        "setWriter", "Rerouting.cc", 42, "writer %@ won't be used (%d)",
        std::string("w"), 7);
    FAIL() << "returned";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), kInternalInconsistencyException);
    EXPECT_EQ(exception.reason(), "writer w won't be used (7)");
    EXPECT_EQ(std::string(exception.what()),
              "NSInternalInconsistencyException: writer w won't be used (7)");
  }
}

TEST(ExceptionTest, AnUncaughtFailureEndsTheProgramWithItsReason) {
  // Nothing catches it: the program terminates, having said where it failed.
  auto uncaught = []() noexcept {
    AssertionHandler::currentHandler().handleFailureInFunction("f", "file.cc",
                                                               3, "broken");
  };
  // The lambda is noexcept, so the throw calls std::terminate. The death test matches the notice
  // that was written to stderr before the throw.
  EXPECT_DEATH(uncaught(), "Assertion failure in f, file.cc:3");
}

}  // namespace
}  // namespace platform
