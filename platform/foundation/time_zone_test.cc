#include "platform/foundation/time_zone.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

// Sets TZ for the test and restores it after; the zone is process-wide, so
// these tests run in a program of their own.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    ResetSystemTimeZone();
  }
  ~ScopedTz() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    ResetSystemTimeZone();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(TimeZoneTest, OffsetFollowsAResetAfterTheZoneChanged) {
  const absl::Time winter = absl::FromCivil(
      absl::CivilSecond(2024, 1, 15, 12, 0, 0), absl::UTCTimeZone());
  ScopedTz utc("UTC0");
  EXPECT_EQ(SystemTimeZoneOffsetSeconds(winter), 0);
  setenv("TZ", "XST-3", 1);
  // Kept until reset.
  EXPECT_EQ(SystemTimeZoneOffsetSeconds(winter), 0);
  ResetSystemTimeZone();
  EXPECT_EQ(SystemTimeZoneOffsetSeconds(winter), 3 * 3600);
  setenv("TZ", "YST5", 1);
  ResetSystemTimeZone();
  EXPECT_EQ(SystemTimeZoneOffsetSeconds(winter), -5 * 3600);
}

}  // namespace
}  // namespace platform
