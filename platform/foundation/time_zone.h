#ifndef PLATFORM_FOUNDATION_TIME_ZONE_H_
#define PLATFORM_FOUNDATION_TIME_ZONE_H_

#include <cstdint>

#include "absl/time/time.h"

namespace platform {

// The offset from GMT, in seconds, of the system's time zone at `at`. The
// zone is read from the environment (TZ, else /etc/localtime) once and kept
// until ResetSystemTimeZone.
int64_t SystemTimeZoneOffsetSeconds(absl::Time at);

// Forgets the kept system time zone, so that the next offset follows a change
// of TZ or /etc/localtime.
void ResetSystemTimeZone();

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_TIME_ZONE_H_
