// absl::LogSink: a destination for log messages.
//
// Register a sink with absl::AddLogSink() (absl/log/log_sink_registry.h); from
// then on Send() is called for every message that passes the minimum log level,
// on the thread that logged it, possibly from many threads at once. A sink must
// therefore be thread-safe. A message logged from inside Send() or Flush() is
// written to stderr only, so a sink cannot recurse into itself.

#ifndef ABSL_LOG_LOG_SINK_H_
#define ABSL_LOG_LOG_SINK_H_

#include "absl/base/config.h"
#include "absl/log/log_entry.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Receives one message. `entry` is valid only during the call.
  virtual void Send(const absl::LogEntry& entry) = 0;

  // Writes out anything buffered. Called by absl::FlushLogSinks() and before
  // the process dies on a FATAL message.
  virtual void Flush() {}
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_LOG_SINK_H_
