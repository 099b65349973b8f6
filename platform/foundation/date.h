#ifndef PLATFORM_FOUNDATION_DATE_H_
#define PLATFORM_FOUNDATION_DATE_H_

#include "absl/time/time.h"

namespace platform {

// Dates are absl::Time values. The platform counts them in seconds from its
// reference date, 2001-01-01 00:00:00 UTC, and uses a "distant future" date
// (the start of the year 4001) to mean "never".
inline constexpr double kDistantFutureSinceReferenceDate = 63113904000.0;

absl::Time ReferenceDate();
absl::Time DistantFuture();

// Seconds from the reference date to `date` (negative before it); infinite
// times give +-infinity.
double TimeIntervalSinceReferenceDate(absl::Time date);
absl::Time DateWithTimeIntervalSinceReferenceDate(double seconds);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_DATE_H_
