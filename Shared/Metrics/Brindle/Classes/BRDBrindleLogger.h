#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGER_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineAutoCounters.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "google/protobuf/message_lite.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"

// The flag library's log sources.
inline constexpr int64_t BRDBrindleLogSourceOperations = 69;
inline constexpr int64_t BRDBrindleLogSourceCounters = 70;

// Reports the flag library on itself through the client-log library: the
// store's operations as events of log source 69 (only while the library's own
// flag "log_events" is on, off by default), its API counters as counter events
// of log source 70 (while "log_counters" is on, the default), both handed to
// the shared log writer. The counters flush once "api_counters_max_count"
// increments (200 by default) were counted, an hour after creation, when the
// application ends, and when asked.
//
// Lives in a std::shared_ptr; callers on any thread. Every flag read and every
// event waits for the internal flags' first load.
class BRDBrindleLogger : public TLYTallylineAutoCountersDelegate,
                         public std::enable_shared_from_this<BRDBrindleLogger> {
 public:
  // initWithClock:tallylineLogDirectory:pseudonymousIDStore:flags: none for
  // the directory is the default log directory, fixed at the first event.
  static std::shared_ptr<BRDBrindleLogger> initWithClock(
      TLYClockRef clock, std::optional<std::string> tallylineLogDirectory,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
      std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags);

  // --- The counter set's delegate.
  bool shouldLogCounters() override;
  int64_t maxCounterCount() override;
  // Takes the records out of the set and writes each as an event of log
  // source 70, whatever "log_events" says.
  void logCounters(
      const std::shared_ptr<TLYTallylineCounters>& counters) override;

  // Bucket 0, amount 1.
  void increaseCounterWithName(absl::string_view name);
  void increaseCounterWithName(absl::string_view name, int64_t bucket,
                               int64_t amount);
  // An event of log source 69 while "log_events" is on; nothing otherwise.
  void logOperationEventWithExtension(
      std::shared_ptr<const google::protobuf::MessageLite> extension,
      std::optional<int32_t> eventCode);
  void flushCountersToLogger();
  bool logEvents();
  // Builds one event (not anonymous, stamped by the logger's clock, carrying
  // the internal flags' experiment tokens) and hands it to the shared writer.
  void logWithLogSource(
      int64_t logSource,
      std::shared_ptr<const google::protobuf::MessageLite> extension,
      std::optional<int32_t> eventCode);

  const TLYClockRef& clock() const { return clock_; }
  const std::shared_ptr<VSPPseudonymousIDStore>& pseudonymousIDStore() const {
    return pseudonymous_id_store_;
  }
  const std::shared_ptr<BRDInternalBrindleFlagsProtocol>& flags() const {
    return flags_;
  }
  std::optional<std::string> tallylineLogDirectory() const;
  const std::shared_ptr<TLYTallylineAutoCounters>& autoCounters() const {
    return auto_counters_;
  }

  BRDBrindleLogger(TLYClockRef clock,
                   std::optional<std::string> tallylineLogDirectory,
                   std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
                   std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags);

 private:
  const TLYClockRef clock_;
  const std::shared_ptr<VSPPseudonymousIDStore> pseudonymous_id_store_;
  const std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags_;
  mutable absl::Mutex mu_;
  std::optional<std::string> tallyline_log_directory_ ABSL_GUARDED_BY(mu_);
  // Set once right after construction.
  std::shared_ptr<TLYTallylineAutoCounters> auto_counters_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGER_H_
