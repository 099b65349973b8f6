#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINETIMERHISTOGRAM_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINETIMERHISTOGRAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/object.h"

// The raw monotonic clock (CLOCK_MONOTONIC_RAW) in nanoseconds.
using TLYRawMonotonicClock = uint64_t (*)();
uint64_t TLYRawMonotonicNanoseconds();

// Times one thing at a time and counts 1 into the bucket of the elapsed whole
// milliseconds. Not thread-safe: it belongs to one thread at a time. Identity
// equality.
class TLYTallylineTimerHistogram final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "TLYTallylineTimerHistogram";

  // `rawClock` replaces the raw monotonic clock, for tests.
  TLYTallylineTimerHistogram(
      absl::string_view name, std::shared_ptr<TLYTallylineCounters> counters,
      TLYRawMonotonicClock rawClock = &TLYRawMonotonicNanoseconds);

  // Starts timing unless a timing runs (the first start time stays).
  void start();
  // Stops without counting.
  void cancel();
  // When a timing runs: counts (now - start) / 1,000,000 and stops.
  void stopAndLogTime();
  void stopAndLogTimeWithDimension(
      const google::protobuf::MessageLite* dimension);
  bool isTimerRunning() const { return timer_running_; }

  // copyWithZone: a new, stopped histogram with the same name and store.
  std::unique_ptr<TLYTallylineTimerHistogram> copy() const;

  const std::string& name() const { return name_; }
  const std::shared_ptr<TLYTallylineCounters>& counters() const {
    return counters_;
  }
  uint64_t startTimeInNs() const { return start_time_in_ns_; }

  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override;

 private:
  const std::string name_;
  const std::shared_ptr<TLYTallylineCounters> counters_;
  const TLYRawMonotonicClock raw_clock_;
  uint64_t start_time_in_ns_ = 0;
  bool timer_running_ = false;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINETIMERHISTOGRAM_H_
