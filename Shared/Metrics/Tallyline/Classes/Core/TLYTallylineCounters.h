#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/counters.pb.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/object.h"

using TLCCCounters = tallyline::counters::Counters;
using TLCCCounter = tallyline::counters::Counter;
using TLCCBucket = tallyline::counters::Bucket;
using TLCCCountersRef = std::shared_ptr<TLCCCounters>;

// The name hash of a counter: MD5 of the name's UTF-8 bytes up to the first
// NUL, whose first 8 bytes are read as a big-endian unsigned integer.
uint64_t TLYTallylineCountersWFKMetricHashForString(absl::string_view name);

// A store of counts: one TLCCCounters record per dimension value, holding
// counters keyed by name hash, holding buckets keyed by integer. Any thread
// may count; the store's identity is its equality.
class TLYTallylineCounters final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "TLYTallylineCounters";

  // With the shared system clock.
  TLYTallylineCounters();
  explicit TLYTallylineCounters(TLYClockRef clock);

  // Empties the store.
  void reset();

  // Adds `amount` to bucket `bucket` of the counter `name` in the record of
  // `dimension` (none: the record without dimension), making whatever is
  // missing. A dimension that serialises to no bytes shares the record
  // without dimension.
  void incrementCounterWithName(absl::string_view name,
                                const google::protobuf::MessageLite* dimension,
                                int64_t bucket, int64_t amount);

  // The same with the dimension already serialised (none: no dimension).
  void incrementCounterWithSerializedDimension(
      absl::string_view name, const std::optional<std::string>& serialized,
      int64_t bucket, int64_t amount);

  // The records, in the order they were made, or nothing when there is none;
  // with `reset`, the store lets go of them. Without it the caller shares them
  // with later increments and must not read them while another thread counts.
  std::optional<std::vector<TLCCCountersRef>> countersProtosAndReset(
      bool reset);

  // The name a description shows for a counter: `name` itself.
  static std::string descriptionForAllCountersWithName(absl::string_view name);

  const TLYClockRef& clock() const { return clock_; }
  absl::string_view class_name() const override { return kClassName; }

 private:
  // The find-or-create steps of an increment.
  TLCCBucket* bucketProtoWithBucketKey(
      int64_t bucket, uint64_t nameHash,
      const std::optional<std::string>& serializedDimension)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  TLCCCounter* counterProtoNamed(
      uint64_t nameHash, const std::optional<std::string>& serializedDimension)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  TLCCCounters* countersProtoWithDimension(
      const std::optional<std::string>& serializedDimension)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const TLYClockRef clock_;
  absl::Mutex mu_;
  std::vector<TLCCCountersRef> counters_ ABSL_GUARDED_BY(mu_);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERS_H_
