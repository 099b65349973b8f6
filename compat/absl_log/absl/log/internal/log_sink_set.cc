// The registered sinks and the dispatch of each message.
//
// Dispatch holds a reader lock for the whole walk over the sinks, and
// Add/Remove take the writer lock: so a removed sink is never called after
// RemoveLogSink() returns, while threads logging concurrently do not serialise
// on each other. A thread-local flag marks a thread that is inside a sink; a
// message it logs goes to stderr only, which both stops a sink from recursing
// into itself and keeps the thread from taking the reader lock twice (a
// recursive reader lock can deadlock behind a waiting writer).

#include "absl/log/internal/log_sink_set.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/thread_annotations.h"
#include "absl/log/globals.h"
#include "absl/log/internal/globals.h"
#include "absl/synchronization/mutex.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

ABSL_CONST_INIT thread_local bool thread_is_logging_to_sink = false;

// Sets the flag for a scope; the scope holds the reader lock.
class ScopedLoggingToSink final {
 public:
  ScopedLoggingToSink() { thread_is_logging_to_sink = true; }
  ~ScopedLoggingToSink() { thread_is_logging_to_sink = false; }
};

class GlobalLogSinkSet final {
 public:
  void Add(absl::LogSink* sink) {
    if (sink == nullptr)
      ABSL_RAW_LOG(FATAL, "absl::AddLogSink() called with a null sink");
    if (ThreadIsLoggingToLogSink()) {
      ABSL_RAW_LOG(FATAL,
                   "absl::AddLogSink() called from inside a LogSink's Send() "
                   "or Flush()");
    }
    absl::MutexLock lock(&mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) {
      ABSL_RAW_LOG(FATAL, "Duplicate log sinks are not supported");
    }
    sinks_.push_back(sink);
  }

  void Remove(absl::LogSink* sink) {
    if (ThreadIsLoggingToLogSink()) {
      ABSL_RAW_LOG(FATAL,
                   "absl::RemoveLogSink() called from inside a LogSink's "
                   "Send() or Flush()");
    }
    absl::MutexLock lock(&mutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end())
      ABSL_RAW_LOG(FATAL, "Mismatched log sink being removed");
    sinks_.erase(it);
  }

  void Send(const absl::LogEntry& entry) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::ReaderMutexLock lock(&mutex_);
    ScopedLoggingToSink in_sink;
    for (absl::LogSink* sink : sinks_) sink->Send(entry);
  }

  void Flush() ABSL_LOCKS_EXCLUDED(mutex_) {
    if (ThreadIsLoggingToLogSink()) {
      // This thread is inside a sink and so already holds the reader lock.
      mutex_.AssertReaderHeld();
      FlushLocked();
      return;
    }
    absl::ReaderMutexLock lock(&mutex_);
    ScopedLoggingToSink in_sink;
    FlushLocked();
  }

 private:
  void FlushLocked() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    for (absl::LogSink* sink : sinks_) sink->Flush();
  }

  absl::Mutex mutex_;
  std::vector<absl::LogSink*> sinks_ ABSL_GUARDED_BY(mutex_);
};

GlobalLogSinkSet& GlobalSinks() {
  // Never destroyed: threads may log while the process exits.
  static GlobalLogSinkSet* const sinks = new GlobalLogSinkSet;
  return *sinks;
}

bool ShouldWriteToStderr(absl::LogSeverity severity) {
  if (!IsInitialized()) {
    ABSL_CONST_INIT static std::atomic<bool> warned{false};
    if (!warned.exchange(true, std::memory_order_relaxed)) {
      WriteToStderr(
          "WARNING: All log messages before absl::InitializeLog() is called "
          "are written to STDERR\n",
          absl::LogSeverity::kWarning);
    }
    return true;
  }
  return severity >= absl::StderrThreshold();
}

}  // namespace

bool ThreadIsLoggingToLogSink() { return thread_is_logging_to_sink; }

void AddLogSink(absl::LogSink* sink) { GlobalSinks().Add(sink); }
void RemoveLogSink(absl::LogSink* sink) { GlobalSinks().Remove(sink); }
void FlushLogSinks() { GlobalSinks().Flush(); }

void LogToSinks(const absl::LogEntry& entry) {
  if (ThreadIsLoggingToLogSink()) {
    WriteToStderr(entry.text_message_with_prefix_and_newline(),
                  entry.log_severity());
    return;
  }
  if (ShouldWriteToStderr(entry.log_severity())) {
    WriteToStderr(entry.text_message_with_prefix_and_newline(),
                  entry.log_severity());
  }
  GlobalSinks().Send(entry);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
