/*
 * Adds one to the counter bucket equal to the observed value in the shared store, and does nothing
 * when the handle has no store.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineIntegerHistogram.h"

void TLYTallylineIntegerHistogram::incrementBucket(int64_t bucket) const {
  incrementBucket(bucket, nullptr);
}

void TLYTallylineIntegerHistogram::incrementBucket(
    int64_t bucket, const google::protobuf::MessageLite* dimension) const {
  if (counters_ != nullptr) {
    counters_->incrementCounterWithName(name_, dimension, bucket, 1);
  }
}
