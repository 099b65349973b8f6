// The registered sinks and the dispatch of each message.
//
// Dispatch holds a reader lock for the whole walk over the sinks, and
// Add/Remove take the writer lock: so a removed sink is never called after
// RemoveLogSink() returns, while threads logging concurrently do not serialise
// on each other. The lock prefers writers, so steady logging from many threads
// cannot hold off RemoveLogSink() for ever. A thread-local flag marks a thread
// that is inside a sink; a message it logs goes to stderr only, which both
// stops a sink from recursing into itself and keeps the thread from taking the
// reader lock twice (which would deadlock behind a waiting writer).
//
// The lock is a pthread rwlock rather than absl::Mutex: the Debian abseil is
// not built with ThreadSanitizer annotations, so TSan cannot see absl::Mutex
// and would report every message handed to a sink as a race.

#include "absl/log/internal/log_sink_set.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/log/globals.h"
#include "absl/log/internal/globals.h"
#include "compat/absl_adapters/raw_logging.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

ABSL_CONST_INIT thread_local bool thread_is_logging_to_sink = false;

// A reader-writer lock that lets a waiting writer in before new readers. It
// carries clang's capability attribute, so that the analysis checks sinks_.
class ABSL_LOCKABLE WriterPreferringLock final {
 public:
  WriterPreferringLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr,
                                  PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  WriterPreferringLock(const WriterPreferringLock&) = delete;
  WriterPreferringLock& operator=(const WriterPreferringLock&) = delete;

  void ReaderLock() ABSL_SHARED_LOCK_FUNCTION() {
    pthread_rwlock_rdlock(&lock_);
  }
  void ReaderUnlock() ABSL_UNLOCK_FUNCTION() { pthread_rwlock_unlock(&lock_); }
  void WriterLock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    pthread_rwlock_wrlock(&lock_);
  }
  void WriterUnlock() ABSL_UNLOCK_FUNCTION() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// Holds the reader lock and marks the thread as inside a sink for a scope.
class ABSL_SCOPED_LOCKABLE ScopedDispatch final {
 public:
  explicit ScopedDispatch(WriterPreferringLock& lock)
      ABSL_SHARED_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.ReaderLock();
    thread_is_logging_to_sink = true;
  }
  ~ScopedDispatch() ABSL_UNLOCK_FUNCTION() {
    thread_is_logging_to_sink = false;
    lock_.ReaderUnlock();
  }

 private:
  WriterPreferringLock& lock_;
};

class ABSL_SCOPED_LOCKABLE ScopedWriterLock final {
 public:
  explicit ScopedWriterLock(WriterPreferringLock& lock)
      ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.WriterLock();
  }
  ~ScopedWriterLock() ABSL_UNLOCK_FUNCTION() { lock_.WriterUnlock(); }

 private:
  WriterPreferringLock& lock_;
};

class GlobalLogSinkSet final {
 public:
  void Add(absl::LogSink* sink) {
    if (sink == nullptr) {
      ABSL_RAW_LOG(FATAL, "absl::AddLogSink() called with a null sink");
    }
    if (ThreadIsLoggingToLogSink()) {
      ABSL_RAW_LOG(FATAL,
                   "absl::AddLogSink() called from inside a LogSink's Send() "
                   "or Flush()");
    }
    ScopedWriterLock writer(lock_);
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
    ScopedWriterLock writer(lock_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end()) {
      ABSL_RAW_LOG(FATAL, "Mismatched log sink being removed");
    }
    sinks_.erase(it);
  }

  void Send(const absl::LogEntry& entry) {
    ScopedDispatch dispatch(lock_);
    for (absl::LogSink* sink : sinks_) sink->Send(entry);
  }

  // The analysis cannot see the first branch's lock: an outer frame of the
  // same thread holds it.
  void Flush() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    if (ThreadIsLoggingToLogSink()) {
      // This thread is inside a sink and so already holds the reader lock.
      FlushLocked();
      return;
    }
    ScopedDispatch dispatch(lock_);
    FlushLocked();
  }

 private:
  void FlushLocked() ABSL_SHARED_LOCKS_REQUIRED(lock_) {
    for (absl::LogSink* sink : sinks_) sink->Flush();
  }

  WriterPreferringLock lock_;
  std::vector<absl::LogSink*> sinks_ ABSL_GUARDED_BY(lock_);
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

// The message, then the stack trace a FATAL message carries.
void WriteEntryToStderr(const absl::LogEntry& entry) {
  WriteToStderr(entry.text_message_with_prefix_and_newline(),
                entry.log_severity());
  WriteToStderr(entry.stacktrace(), entry.log_severity());
}

}  // namespace

bool ThreadIsLoggingToLogSink() { return thread_is_logging_to_sink; }

void AddLogSink(absl::LogSink* sink) { GlobalSinks().Add(sink); }
void RemoveLogSink(absl::LogSink* sink) { GlobalSinks().Remove(sink); }
void FlushLogSinks() { GlobalSinks().Flush(); }

void LogToSinks(const absl::LogEntry& entry,
                absl::Span<absl::LogSink* const> extra_sinks,
                bool extra_sinks_only) {
  if (ThreadIsLoggingToLogSink()) {
    WriteEntryToStderr(entry);
    return;
  }
  if (!extra_sinks_only) {
    if (ShouldWriteToStderr(entry.log_severity())) WriteEntryToStderr(entry);
    GlobalSinks().Send(entry);
  }
  if (extra_sinks.empty()) return;
  // Marked as inside a sink like the registered ones, so a sink that logs
  // cannot recurse into itself.
  thread_is_logging_to_sink = true;
  for (absl::LogSink* sink : extra_sinks) sink->Send(entry);
  thread_is_logging_to_sink = false;
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
