#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEINTEGERHISTOGRAM_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEINTEGERHISTOGRAM_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineNamedHandle.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"

// A named histogram of integers in a store: each observation adds 1 to the
// bucket equal to the observed value (no range bucketing). Immutable; equal to
// another histogram of its class with the same store and name.
class TLYTallylineIntegerHistogram final
    : public TLYTallylineNamedHandle<TLYTallylineIntegerHistogram> {
 public:
  static constexpr absl::string_view kClassName =
      "TLYTallylineIntegerHistogram";

  TLYTallylineIntegerHistogram(absl::string_view name,
                               std::shared_ptr<TLYTallylineCounters> counters)
      : TLYTallylineNamedHandle(name, std::move(counters)) {}

  void incrementBucket(int64_t bucket) const;
  void incrementBucket(int64_t bucket,
                       const google::protobuf::MessageLite* dimension) const;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINEINTEGERHISTOGRAM_H_
