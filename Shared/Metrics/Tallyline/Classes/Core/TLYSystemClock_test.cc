/*
 * Checks the system clock against the platform's own wall and monotonic time, and checks that its
 * zone offset stays cached until a time-zone change notification or a direct timeZoneDidChange
 * call refreshes it. The fake clock is checked to move only through Advance and its setters.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"

#include <time.h>

#include <cstdlib>

#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "platform/foundation/notification_center.h"
#include "testing/clientlog/fake_clock.h"

namespace {

TEST(TLYSystemClockTest, ReadsWallTimeAndMonotonicUptime) {
  auto clock = TLYSystemClock::systemClock();
  // systemClock() hands out one shared instance, so two calls compare equal as pointers.
  EXPECT_EQ(clock, TLYSystemClock::systemClock());
  const int64_t before = absl::ToUnixMillis(absl::Now());
  const int64_t wall = clock->currentTimeMilliseconds();
  const int64_t after = absl::ToUnixMillis(absl::Now());
  // The 1 ms slack on each side covers rounding to whole milliseconds between the three reads.
  EXPECT_GE(wall, before - 1);
  EXPECT_LE(wall, after + 1);

  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // This is read before the clock's uptime, so it is a lower bound; the 60 s ceiling leaves room
  // for a slow run.
  const int64_t mono_ms = ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  const int64_t uptime = clock->uptimeMilliseconds();
  EXPECT_GE(uptime, mono_ms);
  EXPECT_LE(uptime, mono_ms + 60000);
  EXPECT_LE(absl::AbsDuration(clock->now() - absl::Now()), absl::Seconds(60));
}

// The zone is process-wide; gtest_discover_tests runs this case in a process
// of its own.
TEST(TLYSystemClockTest, OffsetFollowsTheTimeZoneChangeNotification) {
  TLYSystemClock clock;
  // POSIX TZ offsets count west as positive, so "XST-2" is two hours east of UTC, which is +7200
  // s.
  setenv("TZ", "XST-2", 1);
  clock.timeZoneDidChange();
  EXPECT_EQ(clock.timezoneOffsetSeconds(), 7200);
  setenv("TZ", "YST4", 1);
  EXPECT_EQ(clock.timezoneOffsetSeconds(), 7200);  // kept until the change
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::kSystemTimeZoneDidChangeNotification);
  // "YST4" is four hours west; the offset is read only once the notification reaches the clock.
  EXPECT_EQ(clock.timezoneOffsetSeconds(), -4 * 3600);
  unsetenv("TZ");
  // Restores the process zone and the cached offset for any later case in the same process.
  clock.timeZoneDidChange();
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  vt_testing::FakeClock clock;
  const int64_t wall = clock.currentTimeMilliseconds();
  const int64_t uptime = clock.uptimeMilliseconds();
  clock.Advance(absl::Milliseconds(1500));
  EXPECT_EQ(clock.currentTimeMilliseconds(), wall + 1500);
  EXPECT_EQ(clock.uptimeMilliseconds(), uptime + 1500);
  EXPECT_EQ(clock.now(), absl::FromUnixMillis(wall + 1500));
  clock.SetTimezoneOffsetSeconds(3600);
  EXPECT_EQ(clock.timezoneOffsetSeconds(), 3600);
}

}  // namespace
