/*
 * Holds one source's current path as an immutable shared object, plus a map of observers, under
 * one mutex. Publish replaces the object and calls every observer while holding the mutex.
 * Subscribe calls the new observer with the current path under the same lock, so each observer
 * sees paths in publish order.
 */
#include "platform/network/observed_path.h"

#include <utility>

namespace platform {

ObservedPath::ObservedPath(NetworkPath initial)
    : current_(std::make_shared<const NetworkPath>(std::move(initial))) {}

PathSource::SubscriptionId ObservedPath::Subscribe(
    PathSource::Observer observer) {
  base::MutexLock lock(mu_);
  // Ids start at 1 and are never reused within one ObservedPath.
  const PathSource::SubscriptionId id = ++last_id_;
  // Told under the lock, so that no later change can overtake the first path.
  observer(current_);
  observers_.emplace(id, std::move(observer));
  return id;
}

void ObservedPath::Unsubscribe(PathSource::SubscriptionId id) {
  PathSource::Observer dropped;  // released outside the lock
  base::MutexLock lock(mu_);
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  dropped = std::move(it->second);
  observers_.erase(it);
}

std::shared_ptr<const NetworkPath> ObservedPath::Current() const {
  base::MutexLock lock(mu_);
  return current_;
}

void ObservedPath::Publish(NetworkPath path, bool only_changes) {
  base::MutexLock lock(mu_);
  if (only_changes && *current_ == path) return;
  // A fresh object rather than an in-place assignment, so pointers already handed out keep the
  // path they were given.
  current_ = std::make_shared<const NetworkPath>(std::move(path));
  for (const auto& [id, observer] : observers_) observer(current_);
}

}  // namespace platform
