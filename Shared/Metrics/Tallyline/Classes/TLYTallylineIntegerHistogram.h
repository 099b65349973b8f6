#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEINTEGERHISTOGRAM_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEINTEGERHISTOGRAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/TLYTallylineCounters.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/object.h"

// A named histogram of integers in a store: each observation adds 1 to the
// bucket equal to the observed value (no range bucketing). Immutable; equal to
// another histogram of its class with the same store and name.
class TLYTallylineIntegerHistogram final
    : public platform::Object,
      public std::enable_shared_from_this<TLYTallylineIntegerHistogram> {
 public:
  static constexpr absl::string_view kClassName =
      "TLYTallylineIntegerHistogram";

  TLYTallylineIntegerHistogram(absl::string_view name,
                               std::shared_ptr<TLYTallylineCounters> counters);

  void incrementBucket(int64_t bucket) const;
  void incrementBucket(int64_t bucket,
                       const google::protobuf::MessageLite* dimension) const;

  const std::string& name() const { return name_; }
  const std::shared_ptr<TLYTallylineCounters>& counters() const {
    return counters_;
  }
  std::shared_ptr<const TLYTallylineIntegerHistogram> copy() const {
    return shared_from_this();
  }

  absl::string_view class_name() const override { return kClassName; }
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  uint64_t hash() const override;

 private:
  const std::string name_;
  const std::shared_ptr<TLYTallylineCounters> counters_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEINTEGERHISTOGRAM_H_
