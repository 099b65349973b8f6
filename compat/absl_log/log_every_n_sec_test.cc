// LOG_EVERY_N_SEC: one opening per period and call site, whatever the number of
// threads.

#include "absl/log/internal/log_every_n_sec.h"

#include <atomic>
#include <thread>
#include <vector>

#include "absl/log/log.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

// An atomic, so that the racing threads below read the fake clock without a data race. It starts
// at 1000 seconds.
std::atomic<int64_t> fake_now_seconds{1000};
absl::Time FakeNow() { return absl::FromUnixSeconds(fake_now_seconds.load()); }

class LogEveryNSecTest : public ::testing::Test {
 protected:
  // Every test in the fixture runs on the fake clock. The destructor passes nullptr, so later
  // tests get the default clock back.
  LogEveryNSecTest() {
    absl::log_internal::SetThrottleClockForTesting(&FakeNow);
  }
  ~LogEveryNSecTest() override {
    absl::log_internal::SetThrottleClockForTesting(nullptr);
  }
};

// Counts how many times a throttled statement's stream was evaluated; a suppressed call must not
// raise it.
int evaluated = 0;
int Touch() { return ++evaluated; }

void LogFromOneSite() {
  LOG_EVERY_N_SEC(WARNING, 60) << "throttled " << Touch();
}

// Traced: the call at 1000 logs "throttled 1", and the one at 1059 is suppressed. At 1060, a full
// 60 s later, the first call logs "throttled 2". The second call at 1060 falls inside the new
// period and logs nothing.
TEST_F(LogEveryNSecTest, LogsFirstCallThenOncePerPeriod) {
  vt_testing::ScopedLogCapture logs;
  evaluated = 0;
  LogFromOneSite();
  fake_now_seconds += 59;
  LogFromOneSite();  // Still inside the period: nothing, and the stream is not
                     // evaluated.
  EXPECT_EQ(logs.Count("throttled"), 1);
  EXPECT_EQ(evaluated, 1);
  fake_now_seconds += 1;
  LogFromOneSite();
  LogFromOneSite();
  EXPECT_EQ(logs.Count("throttled"), 2);
  EXPECT_EQ(logs.texts().back(), "throttled 2");
}

// The two statements are separate call sites, so neither throttles the other, even with the same
// period.
TEST_F(LogEveryNSecTest, EachCallSiteHasItsOwnState) {
  vt_testing::ScopedLogCapture logs;
  LOG_EVERY_N_SEC(INFO, 600) << "site a";
  LOG_EVERY_N_SEC(INFO, 600) << "site b";
  EXPECT_EQ(logs.Count("site a"), 1);
  EXPECT_EQ(logs.Count("site b"), 1);
}

// The macro has to expand to a single statement that does not take the else for itself. Otherwise
// took_else would stay false.
TEST_F(LogEveryNSecTest, SafeInUnbracedIfElse) {
  vt_testing::ScopedLogCapture logs;
  bool took_else = false;
  if (fake_now_seconds.load() < 0)
    LOG_EVERY_N_SEC(INFO, 1) << "never";
  else
    took_else = true;
  EXPECT_TRUE(took_else);
  EXPECT_FALSE(logs.Contains("never"));
}

// 800 calls in total all fall within one fake second, so the threads race for the same period and
// exactly one call may log.
TEST_F(LogEveryNSecTest, RacingThreadsLogOnce) {
  vt_testing::ScopedLogCapture logs;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) LOG_EVERY_N_SEC(INFO, 600) << "raced";
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(logs.Count("raced"), 1);
}

}  // namespace
