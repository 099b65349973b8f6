#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINENAMEDHANDLE_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINENAMEDHANDLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/object.h"

// The parts every named handle on a store shares.
namespace tallyline_internal {

// "<ClassName: 0x..., name>"
inline std::string HandleDescription(const platform::Object& handle,
                                     absl::string_view name) {
  return absl::StrCat(
      "<", handle.class_name(), ": ", platform::AddressText(&handle), ", ",
      TLYTallylineCounters::descriptionForAllCountersWithName(name), ">");
}

// 31 x the store's hash + the name's hash.
inline uint64_t HandleHash(const TLYTallylineCounters* counters,
                           absl::string_view name) {
  return 31 * platform::ObjectHash(counters) +
         std::hash<std::string_view>{}(
             std::string_view(name.data(), name.size()));
}

}  // namespace tallyline_internal

// An immutable handle on one name in a store, equal to another handle of the
// same class with the same store and name. Handle is the final class, which
// names itself in kClassName.
template <typename Handle>
class TLYTallylineNamedHandle : public platform::Object,
                                public std::enable_shared_from_this<Handle> {
 public:
  const std::string& name() const { return name_; }
  const std::shared_ptr<TLYTallylineCounters>& counters() const {
    return counters_;
  }
  // copyWithZone: the same object. Only for one held by a shared_ptr.
  std::shared_ptr<const Handle> copy() const {
    return this->shared_from_this();
  }

  absl::string_view class_name() const override { return Handle::kClassName; }
  // "<ClassName: 0x..., name>"
  std::string description() const override {
    return tallyline_internal::HandleDescription(*this, name_);
  }
  bool isEqual(const platform::Object* other) const override {
    const auto* same = dynamic_cast<const Handle*>(other);
    return same != nullptr &&
           platform::ObjectsEqual(counters_.get(), same->counters().get()) &&
           same->name() == name_;
  }
  // 31 x the store's hash + the name's hash.
  uint64_t hash() const override {
    return tallyline_internal::HandleHash(counters_.get(), name_);
  }

 protected:
  TLYTallylineNamedHandle(absl::string_view name,
                          std::shared_ptr<TLYTallylineCounters> counters)
      : name_(name), counters_(std::move(counters)) {}

  const std::string name_;
  const std::shared_ptr<TLYTallylineCounters> counters_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINENAMEDHANDLE_H_
