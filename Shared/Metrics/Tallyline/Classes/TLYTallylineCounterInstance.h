#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINECOUNTERINSTANCE_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINECOUNTERINSTANCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/TLYTallylineCounters.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"
#include "platform/foundation/object.h"

// A named counter in a store: every increment goes to bucket 0. Immutable;
// equal to another instance of its class with the same store and name.
class TLYTallylineCounterInstance final
    : public platform::Object,
      public std::enable_shared_from_this<TLYTallylineCounterInstance> {
 public:
  static constexpr absl::string_view kClassName = "TLYTallylineCounterInstance";

  // initWithName:counters:
  TLYTallylineCounterInstance(absl::string_view name,
                              std::shared_ptr<TLYTallylineCounters> counters);

  // Amount 1, no dimension.
  void increment() const;
  void incrementWithDimension(
      const google::protobuf::MessageLite* dimension) const;
  void incrementWithDimension(const google::protobuf::MessageLite* dimension,
                              int64_t amount) const;

  const std::string& name() const { return name_; }
  const std::shared_ptr<TLYTallylineCounters>& counters() const {
    return counters_;
  }
  // copyWithZone: the same object. Only for one held by a shared_ptr.
  std::shared_ptr<const TLYTallylineCounterInstance> copy() const {
    return shared_from_this();
  }

  absl::string_view class_name() const override { return kClassName; }
  // "<TLYTallylineCounterInstance: 0x..., name>"
  std::string description() const override;
  bool isEqual(const platform::Object* other) const override;
  // 31 x the store's hash + the name's hash.
  uint64_t hash() const override;

 private:
  const std::string name_;
  const std::shared_ptr<TLYTallylineCounters> counters_;
};

// The parts the two named handles share.
namespace tallyline_internal {
std::string HandleDescription(const platform::Object& handle,
                              absl::string_view name);
uint64_t HandleHash(const TLYTallylineCounters* counters,
                    absl::string_view name);
}  // namespace tallyline_internal

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINECOUNTERINSTANCE_H_
