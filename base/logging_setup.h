// The runtime's logging set-up around abseil's logging: the step that the
// process start runs right after the flags are parsed, a sink that counts
// messages and bytes per severity, and two process-wide switches.
//
// The stderr flags it sets up (--logtostderr, --alsologtostderr,
// --stderrthreshold, with defaults from the environment) are in
// base/logging_flags.h.

#ifndef BASE_LOGGING_SETUP_H_
#define BASE_LOGGING_SETUP_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace base_logging {

// What Initialize() hands back for the process start to call at its very end;
// may be null.
using InitializeCallback = void (*)();

// Finishes the logging set-up; the process start calls it once, after the
// flags are parsed (calling it earlier ends the process with a raw fatal log).
// Re-applies --stderrthreshold when it was given on the command line together
// with --logtostderr or --alsologtostderr (whose own effect is to lower the
// threshold to INFO), initialises abseil's logging and attaches the counting
// sink. Returns what InitializeRemoteDebugLogging() returns.
InitializeCallback Initialize();

// Messages and bytes (prefix, text and newline) logged so far at `severity`
// (0 INFO ... 3 FATAL) since the counting sink was attached; a severity below 0
// reads INFO's counters, one above 3 ERROR's. They only grow.
int64_t LoggedMessages(int severity);
int64_t LoggedBytes(int severity);

// Whether logging to files is wanted (the stderr flags switch it). Initially
// true.
bool LogToFiles();
void EnableLogToFiles(bool enabled);

namespace logging_internal {

// Whether the process start has parsed the logging flags; set once, never
// cleared.
bool LoggingFlagsParsed();
void SetLoggingFlagsParsed();

}  // namespace logging_internal
}  // namespace base_logging

// A hook that another loaded image may replace by defining it: the callback it
// returns runs at the end of the process start. This program's own definition
// returns null.
base_logging::InitializeCallback InitializeRemoteDebugLogging();

// The process status-message hook, fed by flag-error reports and the
// failure-signal handler. It does nothing in this program.
void WorkQueueStatusMessage(absl::string_view message);

#endif  // BASE_LOGGING_SETUP_H_
