/*
 * Checks that a failing STRINGS_FATAL_CHECK logs its condition text and message at the caller's
 * file and line, then stops, and that a holding check has no effect.
 */
#include "strings/fatal_check.h"

#include "gtest/gtest.h"

namespace {

TEST(FatalCheckDeathTest, LogsConditionAndMessageThenStops) {
  const int buf_size = 0;
  EXPECT_DEATH(
      STRINGS_FATAL_CHECK(buf_size > 0, "Buffer size must be positive."),
      "fatal_check_test.cc:[0-9]+\\] Check buf_size > 0 failed: Buffer size "
      "must be positive\\.");
}

TEST(FatalCheckTest, HoldingConditionDoesNothingAndEvaluatesMessageNever) {
  bool message_built = false;
  auto message = [&] {
    message_built = true;
    return "unused";
  };
  // The message expression sits only in the macro's failing branch, so it is never evaluated here.
  STRINGS_FATAL_CHECK(1 + 1 == 2, message());
  EXPECT_FALSE(message_built);
}

}  // namespace
