#include "absl/log/initialize.h"

#include "absl/log/internal/globals.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

void InitializeLog() {
  // Load the time zone of the prefix now, while start-up is single-threaded and
  // before anything time-critical.
  log_internal::TimeZone();
  log_internal::SetInitialized();
}

ABSL_NAMESPACE_END
}  // namespace absl
