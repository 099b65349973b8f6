#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEAUTOCOUNTERS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEAUTOCOUNTERS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "google/protobuf/message_lite.h"
#include "platform/dispatch/dispatch.h"

// Who receives the counts of a TLYTallylineAutoCounters. Every call comes on
// the auto counters' queue.
class TLYTallylineAutoCountersDelegate {
 public:
  virtual ~TLYTallylineAutoCountersDelegate() = default;
  // Takes the records out of `counters` (normally with
  // countersProtosAndReset(true)).
  virtual void logCounters(
      const std::shared_ptr<TLYTallylineCounters>& counters) = 0;
  // NO drops the increments.
  virtual bool shouldLogCounters() = 0;
  // A flush comes once this many increments were counted since the last one;
  // 0 or less flushes every increment.
  virtual int64_t maxCounterCount() = 0;
};

// A counter store with a serial queue of its own ("TLYTallylineAutoCounters")
// that hands its records to a delegate: when enough increments accumulated,
// when asked, when the application will terminate and, optionally, once an
// hour after it was made. Lives in a std::shared_ptr.
class TLYTallylineAutoCounters
    : public std::enable_shared_from_this<TLYTallylineAutoCounters> {
 public:
  // initWithDelegate:regularFlush: (the shared system clock) and
  // initWithDelegate:clock:regularFlush:. Registers for the application's
  // will-terminate notification (the registration stays and does nothing once
  // the object is gone). With `regularFlush`, flushes once 3600 s after
  // construction on the default dispatch clock, keeping the object alive until
  // then.
  static std::shared_ptr<TLYTallylineAutoCounters> initWithDelegate(
      std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate,
      bool regularFlush);
  static std::shared_ptr<TLYTallylineAutoCounters> initWithDelegate(
      std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate,
      TLYClockRef clock, bool regularFlush);

  // Counts on the queue, later, when the delegate is there and answers
  // shouldLogCounters YES; flushes when the threshold is reached.
  void increaseCounterWithName(absl::string_view name,
                               const google::protobuf::MessageLite* dimension,
                               int64_t bucket, int64_t amount);
  // Flushes on the queue and waits for it. Must not be called from the queue.
  void flushCountersToLogger();
  // The flush itself, on the queue: nothing when nothing was counted since the
  // last one; otherwise the count goes to 0 and the delegate gets the store.
  void flushCountersToLoggerInternal();

  std::shared_ptr<TLYTallylineAutoCountersDelegate> delegate() const {
    return delegate_.lock();
  }
  const std::shared_ptr<TLYTallylineCounters>& counters() const {
    return counters_;
  }
  int64_t totalCount() const { return total_count_.load(); }
  const std::shared_ptr<platform::Queue>& queue() const { return queue_; }
  // A slot for a host's observer; the class never fills it.
  std::shared_ptr<void> terminateObserver() const;
  void setTerminateObserver(std::shared_ptr<void> observer);

  TLYTallylineAutoCounters(
      std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate,
      TLYClockRef clock);

 private:
  const std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate_;
  const std::shared_ptr<TLYTallylineCounters> counters_;
  const std::shared_ptr<platform::Queue> queue_;
  // Changed on the queue only; atomic so that the accessor may read it.
  std::atomic<int64_t> total_count_{0};
  mutable absl::Mutex observer_mu_;
  std::shared_ptr<void> terminate_observer_ ABSL_GUARDED_BY(observer_mu_);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEAUTOCOUNTERS_H_
