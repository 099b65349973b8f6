#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERINSTANCE_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERINSTANCE_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineNamedHandle.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"

// A named counter in a store: every increment goes to bucket 0. Immutable;
// equal to another instance of its class with the same store and name.
class TLYTallylineCounterInstance final
    : public TLYTallylineNamedHandle<TLYTallylineCounterInstance> {
 public:
  static constexpr absl::string_view kClassName = "TLYTallylineCounterInstance";

  // initWithName:counters:
  TLYTallylineCounterInstance(absl::string_view name,
                              std::shared_ptr<TLYTallylineCounters> counters)
      : TLYTallylineNamedHandle(name, std::move(counters)) {}

  // Amount 1, no dimension.
  void increment() const;
  void incrementWithDimension(
      const google::protobuf::MessageLite* dimension) const;
  void incrementWithDimension(const google::protobuf::MessageLite* dimension,
                              int64_t amount) const;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINECOUNTERINSTANCE_H_
