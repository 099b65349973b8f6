/*
 * Implements observation and associated objects on Observable. Both use vectors guarded by one
 * mutex. AddObserver appends registrations, and RemoveObserver takes out the newest one matching
 * the observer's address and key path. DidChangeValueForKey copies the live observers for a key
 * path while holding the lock, then releases it. It then builds a change dictionary for each
 * observer according to its options and calls it.
 */
#include "platform/foundation/key_value_observing.h"

#include <algorithm>

namespace platform {

void Observable::AddObserver(const std::shared_ptr<KeyValueObserver>& observer,
                             absl::string_view key_path,
                             KeyValueObservingOptions options, void* context) {
  // A null observer is ignored and nothing is registered.
  if (observer == nullptr) return;
  base::MutexLock lock(observation_mu_);
  // The raw address is kept separately from the weak pointer, so removal still matches after the
  // observer has expired.
  registrations_.push_back(Registration{
      observer, observer.get(), std::string(key_path), options, context});
}

bool Observable::RemoveObserver(const KeyValueObserver* observer,
                                absl::string_view key_path) {
  base::MutexLock lock(observation_mu_);
  // Searches from the back, so the newest duplicate registration is the one removed.
  // std::next(it).base() turns the reverse iterator into a forward iterator to the same element.
  auto it =
      std::find_if(registrations_.rbegin(), registrations_.rend(),
                   [&](const Registration& r) {
                     return r.identity == observer && r.key_path == key_path;
                   });
  if (it == registrations_.rend()) return false;
  registrations_.erase(std::next(it).base());
  return true;
}

size_t Observable::ObserverCount(absl::string_view key_path) const {
  base::MutexLock lock(observation_mu_);
  // Expired observers still count until they are removed.
  return static_cast<size_t>(std::count_if(
      registrations_.begin(), registrations_.end(),
      [&](const Registration& r) { return r.key_path == key_path; }));
}

void Observable::SetAssociatedObject(const void* key,
                                     std::shared_ptr<void> value) {
  // Declared before the lock, so the old value is destroyed only after the lock is released.
  std::shared_ptr<void>
      replaced;  // released outside the lock: its destructor may do anything
  base::MutexLock lock(observation_mu_);
  auto it =
      std::find_if(associated_.begin(), associated_.end(),
                   [key](const auto& entry) { return entry.first == key; });
  if (it != associated_.end()) {
    replaced = std::move(it->second);
    if (value != nullptr) {
      it->second = std::move(value);
    } else {
      // A null value drops the entry, and no null entry is ever stored.
      associated_.erase(it);
    }
  } else if (value != nullptr) {
    associated_.emplace_back(key, std::move(value));
  }
}

std::shared_ptr<void> Observable::GetAssociatedObject(const void* key) const {
  base::MutexLock lock(observation_mu_);
  for (const auto& [k, value] : associated_) {
    if (k == key) return value;
  }
  return nullptr;
}

void Observable::DidChangeValueForKey(absl::string_view key_path,
                                      const Value& old_value,
                                      const Value& new_value) {
  struct Delivery {
    std::shared_ptr<KeyValueObserver> observer;
    KeyValueObservingOptions options;
    void* context;
  };
  std::vector<Delivery> deliveries;
  {
    base::MutexLock lock(observation_mu_);
    for (const Registration& r : registrations_) {
      if (r.key_path != key_path) continue;
      // lock() skips observers that are gone. The shared_ptr copy keeps each live observer alive
      // until its delivery ends, even if it is released meanwhile.
      if (auto observer = r.observer.lock())
        deliveries.push_back(
            Delivery{std::move(observer), r.options, r.context});
    }
  }
  if (deliveries.empty()) return;
  const std::string path(key_path);
  for (const Delivery& d : deliveries) {
    // Built for each observer, because each observer's options decide whether "new" and "old" are
    // included.
    Value::Dictionary change;
    change.emplace(std::string(kKeyValueChangeKindKey),
                   Value(kKeyValueChangeSetting));
    if (d.options & kKeyValueObservingOptionNew)
      change.emplace(std::string(kKeyValueChangeNewKey), new_value);
    if (d.options & kKeyValueObservingOptionOld)
      change.emplace(std::string(kKeyValueChangeOldKey), old_value);
    d.observer->ObserveValueForKeyPath(path, this, change, d.context);
  }
}

}  // namespace platform
