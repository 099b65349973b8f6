// absl::InitializeLog(): the end of the start-up phase of logging.

#ifndef ABSL_LOG_INITIALIZE_H_
#define ABSL_LOG_INITIALIZE_H_

#include "absl/base/config.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// Until this runs, every message is written to stderr (besides the registered
// sinks), so nothing logged during start-up is lost; afterwards only messages
// at or above absl::StderrThreshold() are. Call it once, early in main() and
// after the logging settings are known. Later calls have no effect.
void InitializeLog();

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INITIALIZE_H_
