/*
 * Keeps numeric flag values in a mutex-guarded map; value reads go through the number lookup, so a
 * name set with SetNumber answers both kinds of read, and an unknown name returns the caller's
 * default.
 */
#include "testing/brindle/fake_internal_flags.h"

#include <utility>

namespace vt_testing {

void FakeInternalBrindleFlags::SetNumber(const std::string& name,
                                         platform::Value value) {
  base::MutexLock lock(mu_);
  // Setting a name again replaces its value.
  numbers_[name] = std::move(value);
}

std::optional<platform::Value> FakeInternalBrindleFlags::valueForFlagName(
    absl::string_view name, std::optional<platform::Value> withDefault) {
  return numberForFlagName(name, std::move(withDefault));
}

std::optional<platform::Value> FakeInternalBrindleFlags::numberForFlagName(
    absl::string_view name, std::optional<platform::Value> defaultValue) {
  base::MutexLock lock(mu_);
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return defaultValue;
  return it->second;
}

}  // namespace vt_testing
