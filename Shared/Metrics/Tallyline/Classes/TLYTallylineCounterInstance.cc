/*
 * Implements a named handle over a counter store. Increments forward to the store under the
 * handle's name in bucket 0. Equality, hashing and description come from the store and the name,
 * the last two through helpers in tallyline_internal.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineCounterInstance.h"

#include <functional>
#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"

namespace tallyline_internal {

std::string HandleDescription(const platform::Object& handle,
                              absl::string_view name) {
  return absl::StrCat(
      "<", handle.class_name(), ": ", platform::AddressText(&handle), ", ",
      TLYTallylineCounters::descriptionForAllCountersWithName(name), ">");
}

uint64_t HandleHash(const TLYTallylineCounters* counters,
                    absl::string_view name) {
  // A store hashing to 2 and a name hashing to 5 give 31 × 2 + 5 = 67.
  return 31 * platform::ObjectHash(counters) +
         std::hash<std::string_view>{}(
             std::string_view(name.data(), name.size()));
}

}  // namespace tallyline_internal

TLYTallylineCounterInstance::TLYTallylineCounterInstance(
    absl::string_view name, std::shared_ptr<TLYTallylineCounters> counters)
    : name_(name), counters_(std::move(counters)) {}

void TLYTallylineCounterInstance::increment() const {
  incrementWithDimension(nullptr, 1);
}

void TLYTallylineCounterInstance::incrementWithDimension(
    const google::protobuf::MessageLite* dimension) const {
  incrementWithDimension(dimension, 1);
}

void TLYTallylineCounterInstance::incrementWithDimension(
    const google::protobuf::MessageLite* dimension, int64_t amount) const {
  // Without a store, every increment is dropped.
  if (counters_ != nullptr) {
    counters_->incrementCounterWithName(name_, dimension, 0, amount);
  }
}

std::string TLYTallylineCounterInstance::description() const {
  return tallyline_internal::HandleDescription(*this, name_);
}

bool TLYTallylineCounterInstance::isEqual(const platform::Object* other) const {
  // The cast yields null for null or for another class, which makes those unequal.
  const auto* same = dynamic_cast<const TLYTallylineCounterInstance*>(other);
  // Stores compare through ObjectsEqual, names by value.
  return same != nullptr &&
         platform::ObjectsEqual(counters_.get(), same->counters_.get()) &&
         same->name_ == name_;
}

uint64_t TLYTallylineCounterInstance::hash() const {
  return tallyline_internal::HandleHash(counters_.get(), name_);
}
