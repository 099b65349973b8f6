// The process-wide set of log sinks, and dispatch of a message to them and to
// stderr.

#ifndef ABSL_LOG_INTERNAL_LOG_SINK_SET_H_
#define ABSL_LOG_INTERNAL_LOG_SINK_SET_H_

#include "absl/base/config.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/types/span.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// See absl/log/log_sink_registry.h.
void AddLogSink(absl::LogSink* sink);
void RemoveLogSink(absl::LogSink* sink);
void FlushLogSinks();

// Writes `entry` to stderr (when its severity reaches the stderr threshold, or
// always before InitializeLog()) and then to every registered sink, then to
// `extra_sinks` (a message's ToSinkAlso / ToSinkOnly sinks). With
// `extra_sinks_only` it goes to `extra_sinks` alone. On a thread that is
// already inside a sink's Send() or Flush(), the entry goes to stderr only:
// that breaks the recursion of a sink that logs.
void LogToSinks(const absl::LogEntry& entry,
                absl::Span<absl::LogSink* const> extra_sinks = {},
                bool extra_sinks_only = false);

// True while the calling thread is inside a sink's Send() or Flush().
bool ThreadIsLoggingToLogSink();

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_LOG_SINK_SET_H_
