/*
 * Drives the limiter with a manual clock: the fixture owns now_ and gives the limiter a lambda
 * that reads it, so each test moves time by changing now_. The limiter allows a burst of 3 with a
 * one-second interval. Tests cover the burst and refill arithmetic, a clock that goes back, and
 * counting when many threads call Admit at once.
 */
#include "privacy/net/tundra/utils/log_rate_limiter.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace privacy::tundra::utils {
namespace {

using ::testing::Optional;

// The line is written, with `note` appended.
::testing::Matcher<std::optional<std::string>> Written(std::string note) {
  return Optional(note);
}

class LogRateLimiterTest : public ::testing::Test {
 protected:
  absl::Time now_ = absl::FromUnixSeconds(1000);
  // The lambda reads now_ on every call, so moving now_ moves the limiter's clock.
  LogRateLimiter limiter_{3, absl::Seconds(1), [this] { return now_; }};
};

TEST_F(LogRateLimiterTest, LetsABurstThroughThenOneLinePerInterval) {
  for (int i = 0; i < 3; ++i) EXPECT_THAT(limiter_.Admit(), Written(""));
  EXPECT_EQ(limiter_.Admit(), std::nullopt);
  EXPECT_EQ(limiter_.Admit(), std::nullopt);

  now_ += absl::Milliseconds(999);
  EXPECT_EQ(limiter_.Admit(), std::nullopt);
  now_ += absl::Milliseconds(1);
  // refilled_at_ was last set by the first call, when the allowance was full, so exactly 1 s later
  // one line is earned; the note counts the two refused calls and the one at 999 ms.
  EXPECT_THAT(limiter_.Admit(), Written(" (3 similar lines suppressed)"));
  EXPECT_EQ(limiter_.Admit(), std::nullopt);

  // Two quiet intervals earn two lines, not more.
  now_ += absl::Seconds(2);
  EXPECT_THAT(limiter_.Admit(), Written(" (1 similar lines suppressed)"));
  EXPECT_THAT(limiter_.Admit(), Written(""));
  EXPECT_EQ(limiter_.Admit(), std::nullopt);

  // A long pause refills the whole burst.
  now_ += absl::Hours(1);
  EXPECT_THAT(limiter_.Admit(), Written(" (1 similar lines suppressed)"));
  EXPECT_THAT(limiter_.Admit(), Written(""));
  EXPECT_THAT(limiter_.Admit(), Written(""));
  EXPECT_EQ(limiter_.Admit(), std::nullopt);
}

TEST_F(LogRateLimiterTest, AClockThatGoesBackDoesNotSilenceItForLong) {
  for (int i = 0; i < 4; ++i) limiter_.Admit();
  // The clock is now behind refilled_at_, so refilled_at_ moves back to now and the call is
  // refused; one interval from the new time is then enough, not an hour plus one.
  now_ -= absl::Hours(1);
  EXPECT_EQ(limiter_.Admit(), std::nullopt);
  now_ += absl::Seconds(1);
  EXPECT_THAT(limiter_.Admit(), Written(" (2 similar lines suppressed)"));
}

// Every line is either written or counted in a later note, also when many
// threads log at once.
TEST_F(LogRateLimiterTest, CountsEveryLineAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLinesEach; ++i) {
        if (limiter_.Admit().has_value()) written.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All threads see the same clock time, so no interval passes and only the burst of 3 is written.
  EXPECT_EQ(written.load(), 3);

  now_ += absl::Seconds(1);
  std::optional<std::string> note = limiter_.Admit();
  ASSERT_TRUE(note.has_value());
  absl::string_view text = *note;
  ASSERT_TRUE(absl::ConsumePrefix(&text, " ("));
  ASSERT_TRUE(absl::ConsumeSuffix(&text, " similar lines suppressed)"));
  uint64_t suppressed = 0;
  ASSERT_TRUE(absl::SimpleAtoi(text, &suppressed));
  // Every refused call lands in this single note: 4000 calls minus the 3 written.
  EXPECT_EQ(suppressed, uint64_t{kThreads * kLinesEach - 3});
}

}  // namespace
}  // namespace privacy::tundra::utils
