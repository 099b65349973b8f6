#include "platform/foundation/date.h"

namespace platform {

absl::Time ReferenceDate() { return absl::FromUnixSeconds(978307200); }

absl::Time DistantFuture() {
  return DateWithTimeIntervalSinceReferenceDate(
      kDistantFutureSinceReferenceDate);
}

double TimeIntervalSinceReferenceDate(absl::Time date) {
  return absl::ToDoubleSeconds(date - ReferenceDate());
}

absl::Time DateWithTimeIntervalSinceReferenceDate(double seconds) {
  return ReferenceDate() + absl::Seconds(seconds);
}

}  // namespace platform
