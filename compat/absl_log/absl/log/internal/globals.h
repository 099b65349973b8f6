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

// The time zone of the log prefix: the local one, loaded on first use.
const absl::TimeZone& TimeZone();
// The same zone once TimeZone() has loaded it, else null. Loading allocates
// and reads files; code that may run in a signal handler asks this instead.
const absl::TimeZone* LoadedTimeZone();

// Writes `message` to stderr with write(2), in one call when the kernel takes
// it whole, so lines from several threads do not interleave. It allocates
// nothing and takes no lock: failure-signal handlers use it too.
void WriteToStderr(absl::string_view message, absl::LogSeverity severity);

// Whether the stack trace that a FATAL message carries is symbolized, and how
// many frames it holds at most. Defaults: true and 64.
bool ShouldSymbolizeLogStackTrace();
void EnableSymbolizeLogStackTrace(bool on_off);
int MaxFramesInLogStackTrace();
void SetMaxFramesInLogStackTrace(int max_num_frames);

// Set by a FATAL message right before it aborts the process: the message has
// written its stack trace already, so a SIGABRT handler need not write another.
// SetSuppressSigabortTrace() returns the previous value.
bool SuppressSigabortTrace();
bool SetSuppressSigabortTrace(bool on_off);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_GLOBALS_H_
