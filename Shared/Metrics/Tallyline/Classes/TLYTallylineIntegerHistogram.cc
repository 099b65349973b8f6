/*
 * Names one histogram within a counters store, and counts each observation as an increment of 1 to
 * that name's bucket keyed by the observed value, optionally split by a dimension message. It
 * holds only the name and the store. Equality and hashing depend on the store and the name alone,
 * so two handles made separately for the same pair compare equal.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineIntegerHistogram.h"

#include <utility>

#include "Shared/Metrics/Tallyline/Classes/TLYTallylineCounterInstance.h"

TLYTallylineIntegerHistogram::TLYTallylineIntegerHistogram(
    absl::string_view name, std::shared_ptr<TLYTallylineCounters> counters)
    : name_(name), counters_(std::move(counters)) {}

void TLYTallylineIntegerHistogram::incrementBucket(int64_t bucket) const {
  incrementBucket(bucket, nullptr);
}

void TLYTallylineIntegerHistogram::incrementBucket(
    int64_t bucket, const google::protobuf::MessageLite* dimension) const {
  // A handle without a store silently drops every observation.
  if (counters_ != nullptr) {
    counters_->incrementCounterWithName(name_, dimension, bucket, 1);
  }
}

std::string TLYTallylineIntegerHistogram::description() const {
  return tallyline_internal::HandleDescription(*this, name_);
}

bool TLYTallylineIntegerHistogram::isEqual(
    const platform::Object* other) const {
  const auto* same = dynamic_cast<const TLYTallylineIntegerHistogram*>(other);
  // Stores are compared with ObjectsEqual and names by value, and only objects of this exact class
  // can match.
  return same != nullptr &&
         platform::ObjectsEqual(counters_.get(), same->counters_.get()) &&
         same->name_ == name_;
}

uint64_t TLYTallylineIntegerHistogram::hash() const {
  return tallyline_internal::HandleHash(counters_.get(), name_);
}
