// Registration of log sinks.

#ifndef ABSL_LOG_LOG_SINK_REGISTRY_H_
#define ABSL_LOG_LOG_SINK_REGISTRY_H_

#include "absl/base/config.h"
#include "absl/log/internal/log_sink_set.h"
#include "absl/log/log_sink.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// Adds `sink` to the sinks that receive every message; the caller keeps
// ownership and must keep it alive until RemoveLogSink() returns. Adding the
// same sink twice is a fatal error.
inline void AddLogSink(absl::LogSink* sink) { log_internal::AddLogSink(sink); }

// Removes `sink`. Blocks until no thread is inside its Send() or Flush(), so
// the sink receives nothing once this returns and may be destroyed. Removing a
// sink that is not registered is a fatal error. Neither call may be made from
// inside a sink's Send() or Flush() (a fatal error, where it would otherwise
// deadlock).
inline void RemoveLogSink(absl::LogSink* sink) {
  log_internal::RemoveLogSink(sink);
}

// Calls Flush() on every registered sink.
inline void FlushLogSinks() { log_internal::FlushLogSinks(); }

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_LOG_SINK_REGISTRY_H_
