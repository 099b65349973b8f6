/*
 * Each increment overload ends in the store's increment with bucket 0; a handle without a store
 * does nothing.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounterInstance.h"

void TLYTallylineCounterInstance::increment() const {
  incrementWithDimension(nullptr, 1);
}

void TLYTallylineCounterInstance::incrementWithDimension(
    const google::protobuf::MessageLite* dimension) const {
  incrementWithDimension(dimension, 1);
}

void TLYTallylineCounterInstance::incrementWithDimension(
    const google::protobuf::MessageLite* dimension, int64_t amount) const {
  if (counters_ != nullptr) {
    counters_->incrementCounterWithName(name_, dimension, 0, amount);
  }
}
