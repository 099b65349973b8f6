/*
 * Checks the store's name hash, how increments aggregate into records, counters and buckets, and
 * that taking without reset shares the records. It also checks how the three handle types map onto
 * buckets, and the equality, hash, copy and description rules of the handles. The fixture gives
 * every case a fresh store on a fake clock, so uptime stamps can be set exactly.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"

#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounterInstance.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineIntegerHistogram.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineTimerHistogram.h"
#include "Shared/Metrics/Tallyline/metalog.pb.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/clientlog/fake_clock.h"

namespace {

using log_collection::MetalogCounterDimensions;

TEST(TLYTallylineCountersHashTest, NameHashIsTheLeadingMD5BytesBigEndian) {
  // The leading 8 bytes of the well-known MD5 digest of "abc", read big-endian.
  EXPECT_EQ(TLYTallylineCountersWFKMetricHashForString("abc"),
            0x900150983CD24FB0u);
  // The name ends at its first NUL.
  EXPECT_EQ(
      TLYTallylineCountersWFKMetricHashForString(std::string("abc\0d", 5)),
      0x900150983CD24FB0u);
  // MD5("") = d41d8cd98f00b204...
  EXPECT_EQ(TLYTallylineCountersWFKMetricHashForString(""),
            0xd41d8cd98f00b204u);

  // A counter holding only the hash serialises to a fixed byte string; comparing its hex pins down
  // the wire form of hashed_name.
  TLCCCounter counter;
  counter.set_hashed_name(TLYTallylineCountersWFKMetricHashForString("abc"));
  EXPECT_EQ(absl::BytesToHexString(counter.SerializeAsString()),
            "09b04fd23c98500190");
}

class TLYTallylineCountersTest : public ::testing::Test {
 protected:
  // Turns "nothing" into an empty list, so cases can check sizes the same way either way.
  std::vector<TLCCCountersRef> Take(bool reset = true) {
    auto taken = counters_->countersProtosAndReset(reset);
    return taken.value_or(std::vector<TLCCCountersRef>{});
  }

  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<TLYTallylineCounters> counters_ =
      std::make_shared<TLYTallylineCounters>(clock_);
};

TEST_F(TLYTallylineCountersTest, EmptyStoreGivesNothingNotAnEmptyList) {
  EXPECT_EQ(counters_->countersProtosAndReset(true), std::nullopt);
  counters_->incrementCounterWithName("a", nullptr, 0, 1);
  counters_->reset();
  // After reset the store is back to nothing, not to an empty list.
  EXPECT_EQ(counters_->countersProtosAndReset(false), std::nullopt);
}

TEST_F(TLYTallylineCountersTest, IncrementsAggregateByDimensionNameAndBucket) {
  MetalogCounterDimensions wifi;
  wifi.set_is_connection_unmetered(true);
  MetalogCounterDimensions empty;  // serialises to no bytes
  // The first increment creates the no-dimension record and stamps it with 500; the wifi record is
  // made later and gets 900.
  clock_->SetUptimeMilliseconds(500);
  counters_->incrementCounterWithName("a", nullptr, 3, 2);
  counters_->incrementCounterWithName("a", nullptr, 3, 5);    // same bucket
  counters_->incrementCounterWithName("a", nullptr, -4, -1);  // another bucket
  counters_->incrementCounterWithName("b", nullptr, 0, 0);    // amount 0
  clock_->SetUptimeMilliseconds(900);
  counters_->incrementCounterWithName("a", &wifi, 3, 1);
  counters_->incrementCounterWithName("a", &empty, 3,
                                      10);  // no-dimension record

  // Expected: the no-dimension record holds "a" with bucket 3 at 2+5+10 = 17 and bucket -4 at -1,
  // plus "b" with bucket 0 at 0. The wifi record holds "a" with bucket 3 at 1. The empty dimension
  // lands in the first record.
  std::vector<TLCCCountersRef> taken = Take();
  ASSERT_EQ(taken.size(), 2u);
  const TLCCCounters& none = *taken[0];
  EXPECT_FALSE(none.has_dimensions_instance());
  EXPECT_EQ(none.uptime_millis(), 500);
  ASSERT_EQ(none.counter_size(), 2);
  EXPECT_EQ(none.counter(0).hashed_name(),
            TLYTallylineCountersWFKMetricHashForString("a"));
  ASSERT_EQ(none.counter(0).bucket_size(), 2);
  EXPECT_EQ(none.counter(0).bucket(0).key(), 3);
  EXPECT_EQ(none.counter(0).bucket(0).count(), 17);
  EXPECT_EQ(none.counter(0).bucket(1).key(), -4);
  EXPECT_EQ(none.counter(0).bucket(1).count(), -1);
  ASSERT_EQ(none.counter(1).bucket_size(), 1);
  EXPECT_TRUE(none.counter(1).bucket(0).has_count());
  EXPECT_EQ(none.counter(1).bucket(0).count(), 0);
  // Only the hash of the name is stored, never the name.
  EXPECT_FALSE(none.counter(1).has_name());

  const TLCCCounters& with_wifi = *taken[1];
  EXPECT_EQ(with_wifi.dimensions_instance(), wifi.SerializeAsString());
  EXPECT_EQ(with_wifi.uptime_millis(), 900);
  EXPECT_FALSE(with_wifi.has_timestamp_millis());
  EXPECT_EQ(with_wifi.counter(0).bucket(0).count(), 1);

  // Take reset the store, so nothing is left.
  EXPECT_EQ(counters_->countersProtosAndReset(true), std::nullopt);
}

TEST_F(TLYTallylineCountersTest, TakingWithoutResetSharesTheRecords) {
  counters_->incrementCounterWithName("a", nullptr, 0, 1);
  std::vector<TLCCCountersRef> first = Take(false);
  counters_->incrementCounterWithName("a", nullptr, 0, 1);
  std::vector<TLCCCountersRef> second = Take(true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], second[0]);
  // Both takes hold the same record pointer, so the first vector sees the second increment and
  // reads a count of 2.
  EXPECT_EQ(first[0]->counter(0).bucket(0).count(), 2);
}

TEST_F(TLYTallylineCountersTest, HandlesCountIntoTheirBuckets) {
  const TLYTallylineCounterInstance instance("c", counters_);
  instance.increment();
  instance.incrementWithDimension(nullptr, 4);
  const TLYTallylineIntegerHistogram histogram("h", counters_);
  histogram.incrementBucket(250);
  histogram.incrementBucket(250);

  // Static so the capture-less lambda can read it as the timer's nanosecond source.
  static uint64_t now_ns = 0;
  now_ns = 1000000000;
  TLYTallylineTimerHistogram timer("t", counters_, [] { return now_ns; });
  timer.stopAndLogTime();  // not running: nothing
  timer.start();
  now_ns += 5000000;
  timer.start();  // keeps the first start
  now_ns += 2999999;
  EXPECT_TRUE(timer.isTimerRunning());
  // 5,000,000 + 2,999,999 ns is 7.999999 ms, which falls into bucket 7, the whole milliseconds.
  timer.stopAndLogTime();  // 7.999999 ms -> bucket 7
  EXPECT_FALSE(timer.isTimerRunning());
  timer.start();
  timer.cancel();
  // After cancel no timing is running, so this stop logs nothing and "t" keeps a single count.
  timer.stopAndLogTime();

  std::vector<TLCCCountersRef> taken = Take();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_EQ(taken[0]->counter_size(), 3);
  const struct {
    const char* name;
    int64_t key;
    int64_t count;
  } kExpected[] = {{"c", 0, 5}, {"h", 250, 2}, {"t", 7, 1}};
  for (int i = 0; i < 3; ++i) {
    const TLCCCounter& c = taken[0]->counter(i);
    EXPECT_EQ(c.hashed_name(),
              TLYTallylineCountersWFKMetricHashForString(kExpected[i].name));
    ASSERT_EQ(c.bucket_size(), 1) << kExpected[i].name;
    EXPECT_EQ(c.bucket(0).key(), kExpected[i].key);
    EXPECT_EQ(c.bucket(0).count(), kExpected[i].count);
  }
}

TEST_F(TLYTallylineCountersTest, HandleIdentity) {
  auto other_store = std::make_shared<TLYTallylineCounters>(clock_);
  auto a1 = std::make_shared<TLYTallylineCounterInstance>("a", counters_);
  auto a2 = std::make_shared<TLYTallylineCounterInstance>("a", counters_);
  auto b = std::make_shared<TLYTallylineCounterInstance>("b", counters_);
  auto a_elsewhere =
      std::make_shared<TLYTallylineCounterInstance>("a", other_store);
  auto h = std::make_shared<TLYTallylineIntegerHistogram>("a", counters_);
  auto h2 = std::make_shared<TLYTallylineIntegerHistogram>("a", counters_);
  // This timer lives on the stack; the cases compare it only with itself.
  TLYTallylineTimerHistogram t("a", counters_);

  const struct {
    const platform::Object* x;
    const platform::Object* y;
    bool equal;
  } kCases[] = {
      {a1.get(), a2.get(), true},
      {a1.get(), b.get(), false},
      {a1.get(), a_elsewhere.get(), false},
      {a1.get(), h.get(), false},
      {h.get(), h2.get(), true},
      {h.get(), a1.get(), false},
      {&t, &t, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.x->isEqual(c.y), c.equal)
        << c.x->description() << " " << c.y->description();
  }
  EXPECT_EQ(a1->hash(), a2->hash());
  // The hash is 31 times the store's hash plus the std::hash of the name.
  EXPECT_EQ(a1->hash(),
            31 * counters_->hash() + std::hash<std::string_view>{}("a"));
  // Copying an immutable handle returns the same object.
  EXPECT_EQ(a1->copy(), a1);
  EXPECT_EQ(h->copy(), h);
  EXPECT_EQ(a1->description(), "<TLYTallylineCounterInstance: " +
                                   platform::AddressText(a1.get()) + ", a>");
  EXPECT_EQ(h->description(), "<TLYTallylineIntegerHistogram: " +
                                  platform::AddressText(h.get()) + ", a>");

  t.start();
  // A timer copy is a new object with the same name and store but no running timing, and it is not
  // equal to the original.
  std::unique_ptr<TLYTallylineTimerHistogram> copy = t.copy();
  EXPECT_FALSE(copy->isTimerRunning());
  EXPECT_EQ(copy->name(), "a");
  EXPECT_EQ(copy->counters(), counters_);
  EXPECT_FALSE(copy->isEqual(&t));
  EXPECT_EQ(t.description(), "<TLYTallylineTimerHistogram: " +
                                 platform::AddressText(&t) + ", a>");
}

}  // namespace
