/*
 * Batches counter increments onto a private serial queue and hands the whole store to a weakly
 * held delegate. Each increment's dimension is serialised on the calling thread. It is then
 * counted on the queue, but only while the delegate exists and agrees, and the increment that
 * reaches the delegate's threshold flushes there. Other flushes come from a synchronous call, from
 * the will-terminate notification and from an optional one-shot delayed task. total_count_ is the
 * shared state: it counts increments since the last flush, and a flush that finds it at zero does
 * nothing.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineAutoCounters.h"

#include <optional>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/foundation/notification_center.h"

namespace {

// Names for the tracing wrappers; the length passed with each is sizeof minus 1, leaving out the
// trailing NUL.
constexpr char kIncreaseName[] =
    "-[TLYTallylineAutoCounters "
    "increaseCounterWithName:dimension:bucket:amount:]";
constexpr char kFlushName[] =
    "-[TLYTallylineAutoCounters flushCountersToLogger]";
constexpr char kRegularFlushName[] =
    "-[TLYTallylineAutoCounters initWithDelegate:clock:regularFlush:]";
constexpr absl::Duration kRegularFlushDelay = absl::Seconds(3600);

}  // namespace

std::shared_ptr<TLYTallylineAutoCounters>
TLYTallylineAutoCounters::initWithDelegate(
    std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate,
    bool regularFlush) {
  // The same as the three-argument factory, with the shared system clock.
  return initWithDelegate(std::move(delegate), TLYSystemClock::systemClock(),
                          regularFlush);
}

std::shared_ptr<TLYTallylineAutoCounters>
TLYTallylineAutoCounters::initWithDelegate(
    std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate, TLYClockRef clock,
    bool regularFlush) {
  auto counters = std::make_shared<TLYTallylineAutoCounters>(
      std::move(delegate), std::move(clock));
  // The observer keeps only a weak reference, so the registration itself never keeps the object
  // alive.
  std::weak_ptr<TLYTallylineAutoCounters> weak = counters;
  // The registration stays for the process; it does nothing once the object
  // is gone.
  platform::NotificationCenter::defaultCenter().addObserverForName(
      std::string(platform::kApplicationWillTerminateNotification), nullptr,
      [weak](const platform::Notification&) {
        if (auto strong = weak.lock()) strong->flushCountersToLogger();
      });
  if (regularFlush) {
    // A single flush an hour after construction, not an hourly one. The
    // pending task holds the object until it runs; it runs off the object's
    // queue, since the flush waits for that queue.
    _chn_dispatch_after_named_cstr(
        kRegularFlushName, sizeof(kRegularFlushName) - 1, kRegularFlushDelay,
        platform::Queue::Global(platform::QueuePriority::kDefault),
        [counters] { counters->flushCountersToLogger(); });
  }
  return counters;
}

// The store gets the clock. The queue is serial, so queued increments and flushes run one at a
// time in submission order.
TLYTallylineAutoCounters::TLYTallylineAutoCounters(
    std::weak_ptr<TLYTallylineAutoCountersDelegate> delegate, TLYClockRef clock)
    : delegate_(std::move(delegate)),
      counters_(std::make_shared<TLYTallylineCounters>(std::move(clock))),
      queue_(chn_dispatch_queue_create("TLYTallylineAutoCounters",
                                       platform::QueueAttributes::kSerial)) {}

void TLYTallylineAutoCounters::increaseCounterWithName(
    absl::string_view name, const google::protobuf::MessageLite* dimension,
    int64_t bucket, int64_t amount) {
  // The bytes, not the record: the caller may change it once this returns.
  std::optional<std::string> serialized;
  if (dimension != nullptr) {
    serialized = tallyline::SerializeDeterministically(*dimension);
  }
  _chn_dispatch_async_named_cstr(
      kIncreaseName, sizeof(kIncreaseName) - 1, queue_,
      [self = shared_from_this(), name = std::string(name),
       serialized = std::move(serialized), bucket, amount] {
        std::shared_ptr<TLYTallylineAutoCountersDelegate> delegate =
            self->delegate_.lock();
        // A missing or refusing delegate drops the increment entirely: neither the store nor
        // total_count_ changes.
        if (delegate == nullptr || !delegate->shouldLogCounters()) return;
        self->counters_->incrementCounterWithSerializedDimension(
            name, serialized, bucket, amount);
        // fetch_add returns the prior value, so total includes this increment; with a threshold of
        // 200, the 200th increment flushes. A threshold of 0 or less flushes on every increment,
        // since total is at least 1.
        const int64_t total = self->total_count_.fetch_add(1) + 1;
        if (total >= delegate->maxCounterCount()) {
          self->flushCountersToLoggerInternal();
        }
      });
}

void TLYTallylineAutoCounters::flushCountersToLogger() {
  // Blocks the caller until the flush has run on the queue, so increments queued before it are
  // counted first.
  _chn_dispatch_sync_named_cstr(kFlushName, sizeof(kFlushName) - 1, *queue_,
                                [this] { flushCountersToLoggerInternal(); });
}

void TLYTallylineAutoCounters::flushCountersToLoggerInternal() {
  // The count is reset before the delegate is looked up, so it returns to 0 even when the delegate
  // is gone; emptying the store is left to the delegate.
  if (total_count_.load() == 0) return;
  total_count_.store(0);
  if (std::shared_ptr<TLYTallylineAutoCountersDelegate> delegate =
          delegate_.lock()) {
    delegate->logCounters(counters_);
  }
}

std::shared_ptr<void> TLYTallylineAutoCounters::terminateObserver() const {
  // The mutex lets the observer slot be read and set from any thread.
  absl::MutexLock lock(&observer_mu_);
  return terminate_observer_;
}

void TLYTallylineAutoCounters::setTerminateObserver(
    std::shared_ptr<void> observer) {
  absl::MutexLock lock(&observer_mu_);
  terminate_observer_ = std::move(observer);
}
