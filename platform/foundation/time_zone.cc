#include "platform/foundation/time_zone.h"

#include <time.h>

#include "base/synchronization/mutex.h"

namespace platform {
namespace {

// tzset() and the zone it loads are process-wide; one lock keeps a reset from
// racing a conversion.
base::Mutex& ZoneMutex() {
  static auto* mu = new base::Mutex;
  return *mu;
}

}  // namespace

int64_t SystemTimeZoneOffsetSeconds(absl::Time at) {
  base::MutexLock lock(ZoneMutex());
  static const bool loaded = [] {
    tzset();
    return true;
  }();
  static_cast<void>(loaded);
  const time_t seconds = absl::ToTimeT(at);
  struct tm local {};
  // localtime_r keeps the zone tzset() loaded; it does not reread TZ.
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void ResetSystemTimeZone() {
  base::MutexLock lock(ZoneMutex());
  tzset();
}

}  // namespace platform
