#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGWRITER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGWRITER_H_

// The client-log library's core, below the flag store: the process's log
// writer (TLYLogWriter below) with its QoS overrides (TLYQosTierOverrides.h);
// the clock (TLYClockProtocol.h, TLYSystemClock.h); counters and histograms
// with the auto counters (TLYTallylineCounters.h, TLYTallylineAutoCounters.h);
// the log event and the transformer interface (TLYTallylineLogEvent.h,
// TLYTallylineLogTransformer.h); the log-file stream (TLYLogOutputStream.h);
// the log store's layout with the uploader lock (TLYTallylineFileUtility.h,
// TLYUploaderLock.h); the boot count (TLYBootCount.h) and the client
// information (TLYClientInfoMaker.h). The front end is in the folder above.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogOutputStream.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYQosTierOverrides.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue_checker.h"

// The library's flags object. The writer keeps the first one it is given and
// never reads it.
class TLYTallylineFlags;

// The process's one writer behind every logger. A write returns at once; on
// the writer's serial queue "TLYLogWriter" it applies the QoS override of the
// directory's uploader state (dropping the events of a source the endpoint
// never wants), runs the logger's transformers and then the allowed global
// ones, works out the event's log context and appends the event to the open
// log file of that context in
// "<directory>/<tier>/<source>-<bundle id>-<context hash>/", starting a new
// file once the open one is older than ten minutes, or at the next event when
// its file could not be opened. Every failure drops the one event (logged,
// except for the flag library's and the client-log library's own sources 69
// and 327) and leaves the writer usable.
//
// Callers on any thread; flush() must not be called from the queue.
class TLYLogWriter : public std::enable_shared_from_this<TLYLogWriter> {
 public:
  // The one writer, made on first use.
  static std::shared_ptr<TLYLogWriter> sharedInstance();
  // A writer of its own (tests and benchmarks); like the shared one it flushes
  // on the application's will-terminate notification.
  static std::shared_ptr<TLYLogWriter> Create();

  // writeLog:pseudonymousID:logDirectory:clock:logTransformers:
  //     includeAccessibilityInfo:flags: queues the write of a copy of `event`
  // (later changes by the caller do not reach it). None for the directory is
  // the default log directory. A null event or clock, or no transformer list,
  // is a caller's error, reported and nothing queued. For an anonymous event
  // the identifier store is not consulted.
  void writeLog(const TLYTallylineLogEventRef& event,
                std::shared_ptr<VSPPseudonymousIDStore> pseudonymousID,
                std::optional<std::string> logDirectory, TLYClockRef clock,
                std::optional<std::vector<TLYTransformerRef>> logTransformers,
                bool includeAccessibilityInfo,
                std::shared_ptr<TLYTallylineFlags> flags);

  // Closes every open log file (a young one gets its final name) on the
  // queue; flush() waits for it, flushAsync() does not.
  void flush();
  void flushAsync();
  // The next write in that directory reads its "state" again.
  void invalidateOverridesInLogDirectory(const std::string& logDirectory);

  // Returns when no queued operation is left.
  void waitForQueueToFinish();
  int32_t pendingOperationCount() const;

  // The global transformers every write runs after the logger's: those bound
  // in the service registry that adopt "TLYTallylineGlobalLogTransformer" and
  // whose class is on the allow-list; worked out once per process.
  static const std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>>&
  allowedGlobalTransformers();
  // The filter itself: `candidates` in order, keeping those that adopt the
  // protocol and whose class name is in `allowList`.
  static std::vector<std::shared_ptr<TLYTallylineGlobalLogTransformer>>
  filterGlobalTransformers(
      const std::optional<std::vector<std::shared_ptr<platform::Object>>>&
          candidates,
      const std::vector<std::string>& allowList);
  // The class names a build allows (the build setting
  // VT_TALLYLINE_GLOBAL_TRANSFORMERS, comma-separated; empty by default).
  static std::vector<std::string> globalTransformerAllowList();

  // The first flags object a write brought, or none.
  std::shared_ptr<TLYTallylineFlags> flags() const;

  TLYLogWriter();
  ~TLYLogWriter();
  TLYLogWriter(const TLYLogWriter&) = delete;
  TLYLogWriter& operator=(const TLYLogWriter&) = delete;

 private:
  struct Write {
    TLYTallylineLogEventRef event;
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousID;
    std::optional<std::string> logDirectory;
    TLYClockRef clock;
    std::vector<TLYTransformerRef> logTransformers;
    bool includeAccessibilityInfo = false;
    std::shared_ptr<TLYTallylineFlags> flags;
  };
  // An open log file by the serialised bytes of its context.
  using StreamTable =
      std::map<std::string, std::unique_ptr<TLYLogOutputStream>>;

  void AddPending();
  void RemovePending();
  // The rest run on the queue.
  void WriteOnQueue(Write write) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_queue_);
  void FlushOnQueue() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_queue_);
  TLYLogOutputStream* StreamFor(const std::string& logDirectory,
                                const TLYLogContext& context,
                                const std::string& contextKey,
                                const TLYClockRef& clock, bool quiet)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_queue_);
  std::unique_ptr<TLYLogOutputStream> CreateStream(
      const TLYLogContext& context, const std::string& logDirectory,
      const TLYClockRef& clock, bool quiet);

  const std::shared_ptr<platform::Queue> queue_;
  const platform::QueueChecker on_queue_{*queue_};
  TLYClientInfoMaker client_info_maker_;

  mutable absl::Mutex pending_mu_;
  int32_t pending_ ABSL_GUARDED_BY(pending_mu_) = 0;

  mutable absl::Mutex flags_mu_;
  std::shared_ptr<TLYTallylineFlags> flags_ ABSL_GUARDED_BY(flags_mu_);

  std::map<std::string, StreamTable> output_streams_ ABSL_GUARDED_BY(on_queue_);
  std::map<std::string, std::shared_ptr<const TLYQosTierOverrides>> overrides_
      ABSL_GUARDED_BY(on_queue_);

  // The will-terminate registration, ended with the writer.
  std::shared_ptr<const void> terminate_observer_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYLOGWRITER_H_
