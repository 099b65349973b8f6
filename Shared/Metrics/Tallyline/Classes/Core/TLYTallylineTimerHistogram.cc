/*
 * Times one interval on a raw monotonic clock and records it in a named counter store. start
 * stamps the clock, and stopAndLogTime adds one count, in the bucket of whole elapsed
 * milliseconds, under the histogram's name; cancel stops without recording. The clock is a
 * function pointer, so a test can supply its own.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineTimerHistogram.h"

#include <time.h>

#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineNamedHandle.h"

uint64_t TLYRawMonotonicNanoseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  // Seconds scale to nanoseconds before the fraction is added: 2 s and 500 ns give 2000000500.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<uint64_t>(ts.tv_nsec);
}

TLYTallylineTimerHistogram::TLYTallylineTimerHistogram(
    absl::string_view name, std::shared_ptr<TLYTallylineCounters> counters,
    TLYRawMonotonicClock rawClock)
    : name_(name), counters_(std::move(counters)), raw_clock_(rawClock) {}

void TLYTallylineTimerHistogram::start() {
  // A second start while timing keeps the first start time.
  if (timer_running_) return;
  timer_running_ = true;
  start_time_in_ns_ = raw_clock_();
}

void TLYTallylineTimerHistogram::cancel() { timer_running_ = false; }

void TLYTallylineTimerHistogram::stopAndLogTime() {
  stopAndLogTimeWithDimension(nullptr);
}

void TLYTallylineTimerHistogram::stopAndLogTimeWithDimension(
    const google::protobuf::MessageLite* dimension) {
  // Without a running timing, a stop does nothing and records nothing.
  if (!timer_running_) return;
  const uint64_t elapsed_ns = raw_clock_() - start_time_in_ns_;
  // With a null store the timing still stops but nothing is counted.
  if (counters_ != nullptr) {
    // Integer division truncates: 2,999,999 ns falls in bucket 2.
    counters_->incrementCounterWithName(
        name_, dimension, static_cast<int64_t>(elapsed_ns / 1000000), 1);
  }
  timer_running_ = false;
}

std::unique_ptr<TLYTallylineTimerHistogram> TLYTallylineTimerHistogram::copy()
    const {
  // The new histogram starts stopped, because its start time and running flag take their defaults.
  return std::make_unique<TLYTallylineTimerHistogram>(name_, counters_,
                                                      raw_clock_);
}

std::string TLYTallylineTimerHistogram::description() const {
  return tallyline_internal::HandleDescription(*this, name_);
}
