#include "platform/foundation/date.h"

#include <cmath>
#include <cstdint>

namespace platform {
namespace {

// absl::Time counts quarter nanoseconds.
constexpr int64_t kTicksPerSecond = 4'000'000'000;
// Spans of whole seconds that an int64 holds, with room to spare.
constexpr double kLargestSplitSeconds = 9.0e18;

absl::Duration Tick() { return absl::Nanoseconds(1) / 4; }

}  // namespace

absl::Time ReferenceDate() { return absl::FromUnixSeconds(978307200); }

absl::Time DistantFuture() {
  return DateWithTimeIntervalSinceReferenceDate(
      kDistantFutureSinceReferenceDate);
}

// Both conversions take whole seconds and the fraction apart, so that each
// rounds once: converting the whole span at a time rounds twice and moves a
// date by a unit in the last place at every store and load.
double TimeIntervalSinceReferenceDate(absl::Time date) {
  const absl::Duration since = date - ReferenceDate();
  if (since == absl::InfiniteDuration() || since == -absl::InfiniteDuration()) {
    return absl::ToDoubleSeconds(since);
  }
  absl::Duration remainder;
  const int64_t whole = absl::IDivDuration(since, absl::Seconds(1), &remainder);
  const int64_t ticks = absl::IDivDuration(remainder, Tick(), &remainder);
  return static_cast<double>(static_cast<long double>(whole) +
                             static_cast<long double>(ticks) / kTicksPerSecond);
}

absl::Time DateWithTimeIntervalSinceReferenceDate(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= kLargestSplitSeconds) {
    return ReferenceDate() + absl::Seconds(seconds);
  }
  const double whole = std::trunc(seconds);
  const long double fraction = static_cast<long double>(seconds - whole);
  const auto ticks =
      static_cast<int64_t>(std::llroundl(fraction * kTicksPerSecond));
  return ReferenceDate() + absl::Seconds(static_cast<int64_t>(whole)) +
         ticks * Tick();
}

}  // namespace platform
