/*
 * Drives the auto counters with a recording delegate whose answers are fixed, and checks each
 * flush trigger: the threshold, explicit flushes, the will-terminate notification and the one-hour
 * delayed flush under a virtual dispatch clock. Increments are counted asynchronously on the
 * object's queue, so state is checked only after Drain or a synchronous flush.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineAutoCounters.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Shared/Metrics/Tallyline/metalog.pb.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/notification_center.h"
#include "testing/clientlog/fake_clock.h"

namespace {

// Records what it took out of the store at each flush.
class RecordingDelegate final : public TLYTallylineAutoCountersDelegate {
 public:
  RecordingDelegate(bool should_log, int64_t max_count)
      : should_log_(should_log), max_count_(max_count) {}

  void logCounters(
      const std::shared_ptr<TLYTallylineCounters>& counters) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Empties the store as a real delegate would and records the sum of all bucket counts, so each
    // entry in flushes_ is what was counted between two flushes.
    auto taken = counters->countersProtosAndReset(true);
    int64_t sum = 0;
    if (taken) {
      for (const auto& record : *taken) {
        for (const auto& counter : record->counter()) {
          for (const auto& bucket : counter.bucket()) sum += bucket.count();
        }
      }
    }
    flushes_.push_back(sum);
    // Wakes AwaitFlushes, which is needed when a flush runs on a global queue rather than the test
    // thread.
    cv_.notify_all();
  }
  bool shouldLogCounters() override { return should_log_; }
  int64_t maxCounterCount() override { return max_count_; }

  std::vector<int64_t> flushes() {
    std::lock_guard<std::mutex> lock(mu_);
    return flushes_;
  }
  // A safety limit against a hung test, not a timing check.
  bool AwaitFlushes(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30),
                        [&] { return flushes_.size() >= count; });
  }

 private:
  const bool should_log_;
  const int64_t max_count_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int64_t> flushes_;
};

// An empty block run synchronously on the serial queue returns only after every block submitted
// before it has run.
void Drain(const std::shared_ptr<TLYTallylineAutoCounters>& counters) {
  counters->queue()->Sync([] {});
}

TEST(TLYTallylineAutoCountersTest, ThresholdFlushes) {
  const struct {
    int64_t max_count;
    int increments;
    std::vector<int64_t> flushes;
    int64_t left;
  } kCases[] = {
      {200, 199, {}, 199},  {200, 200, {200}, 0}, {200, 401, {200, 200}, 1},
      {0, 3, {1, 1, 1}, 0}, {-5, 2, {1, 1}, 0},
  };
  // One fake clock serves all cases; only the records' uptime stamps read it.
  auto clock = std::make_shared<vt_testing::FakeClock>();
  for (const auto& c : kCases) {
    auto delegate = std::make_shared<RecordingDelegate>(true, c.max_count);
    auto counters =
        TLYTallylineAutoCounters::initWithDelegate(delegate, clock, false);
    EXPECT_EQ(counters->queue()->label(), "TLYTallylineAutoCounters");
    for (int i = 0; i < c.increments; ++i) {
      counters->increaseCounterWithName("n", nullptr, 0, 1);
    }
    Drain(counters);
    EXPECT_EQ(delegate->flushes(), c.flushes)
        << c.max_count << " " << c.increments;
    EXPECT_EQ(counters->totalCount(), c.left);
  }
}

TEST(TLYTallylineAutoCountersTest,
     FlushWithNothingCountedDoesNotCallTheDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>(true, 1000);
  auto counters = TLYTallylineAutoCounters::initWithDelegate(
      delegate, std::make_shared<vt_testing::FakeClock>(), false);
  counters->flushCountersToLogger();
  EXPECT_TRUE(delegate->flushes().empty());
  log_collection::MetalogCounterDimensions dimension;
  dimension.set_is_charging(true);
  counters->increaseCounterWithName("n", &dimension, 4, 3);
  // Changing the message after the call must not matter, because increaseCounterWithName
  // serialised it before returning.
  dimension.set_is_charging(false);  // the call already took its bytes
  counters->flushCountersToLogger();
  // Amount 3 in bucket 4 gives a sum of 3. The next flush finds total_count_ at 0 and skips the
  // delegate, so the size stays 1.
  EXPECT_EQ(delegate->flushes(), std::vector<int64_t>{3});
  counters->flushCountersToLogger();
  EXPECT_EQ(delegate->flushes().size(), 1u);
}

TEST(TLYTallylineAutoCountersTest, DelegateThatSaysNoOrIsGoneDropsIncrements) {
  auto no = std::make_shared<RecordingDelegate>(false, 1);
  auto counters = TLYTallylineAutoCounters::initWithDelegate(
      no, std::make_shared<vt_testing::FakeClock>(), false);
  counters->increaseCounterWithName("n", nullptr, 0, 1);
  Drain(counters);
  EXPECT_EQ(counters->totalCount(), 0);
  // The store was never touched, so taking without reset yields nullopt.
  EXPECT_EQ(counters->counters()->countersProtosAndReset(false), std::nullopt);

  auto gone = std::make_shared<RecordingDelegate>(true, 100);
  auto orphan = TLYTallylineAutoCounters::initWithDelegate(
      gone, std::make_shared<vt_testing::FakeClock>(), false);
  // The object holds the delegate only weakly, so dropping this last strong reference leaves it
  // without one.
  gone.reset();
  orphan->increaseCounterWithName("n", nullptr, 0, 1);
  Drain(orphan);
  EXPECT_EQ(orphan->totalCount(), 0);
  EXPECT_EQ(orphan->delegate(), nullptr);
}

TEST(TLYTallylineAutoCountersTest, WillTerminateFlushesLiveObjectsOnly) {
  auto delegate = std::make_shared<RecordingDelegate>(true, 1000);
  auto counters = TLYTallylineAutoCounters::initWithDelegate(
      delegate, std::make_shared<vt_testing::FakeClock>(), false);
  auto released = TLYTallylineAutoCounters::initWithDelegate(
      delegate, std::make_shared<vt_testing::FakeClock>(), false);
  released->increaseCounterWithName("n", nullptr, 0, 1);
  Drain(released);
  // Flushes the released object's 1 while it still exists. The notification then reaches only the
  // live object, adding its 2.
  released->flushCountersToLogger();
  released.reset();
  counters->increaseCounterWithName("n", nullptr, 0, 2);
  Drain(counters);
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::kApplicationWillTerminateNotification);
  EXPECT_EQ(delegate->flushes(), (std::vector<int64_t>{1, 2}));
}

TEST(TLYTallylineAutoCountersTest, RegularFlushComesOnceAnHourAfterCreation) {
  platform::VirtualClock virtual_clock;
  // Routes dispatch-after timing through the virtual clock, so the hour passes without waiting.
  platform::ScopedDefaultClock scoped(virtual_clock);
  auto delegate = std::make_shared<RecordingDelegate>(true, 1000);
  std::weak_ptr<TLYTallylineAutoCounters> weak;
  {
    auto counters = TLYTallylineAutoCounters::initWithDelegate(
        delegate, std::make_shared<vt_testing::FakeClock>(), true);
    weak = counters;
    counters->increaseCounterWithName("n", nullptr, 0, 1);
    Drain(counters);
  }
  // The pending flush keeps the object.
  ASSERT_NE(weak.lock(), nullptr);
  // One second short of the delay, nothing has run yet.
  virtual_clock.Advance(absl::Seconds(3599));
  EXPECT_TRUE(delegate->flushes().empty());
  virtual_clock.Advance(absl::Seconds(1));
  // The delayed flush runs on a global queue, so the test waits for the delegate rather than
  // assuming it ran inline.
  ASSERT_TRUE(delegate->AwaitFlushes(1));
  EXPECT_EQ(delegate->flushes(), std::vector<int64_t>{1});
  // Once, not hourly.
  EXPECT_EQ(virtual_clock.pending_alarms(), 0u);
}

}  // namespace
