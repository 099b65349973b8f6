// Logging state shared by the implementation files.

#ifndef ABSL_LOG_INTERNAL_GLOBALS_H_
#define ABSL_LOG_INTERNAL_GLOBALS_H_

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// Whether absl::InitializeLog() has run.
bool IsInitialized();
void SetInitialized();

// The time zone of the log prefix: the local one.
const absl::TimeZone& TimeZone();

// Writes `message` to stderr in one write, so lines from several threads do not
// interleave.
void WriteToStderr(absl::string_view message, absl::LogSeverity severity);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_GLOBALS_H_
