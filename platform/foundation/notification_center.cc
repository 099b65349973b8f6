#include "platform/foundation/notification_center.h"

#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserverForName(
    absl::string_view name, Block block) {
  absl::MutexLock lock(&mu_);
  const ObserverToken token = next_token_++;
  observers_.push_back(Observer{token, std::string(name), std::move(block)});
  return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  absl::MutexLock lock(&mu_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->token == token) {
      observers_.erase(it);
      return;
    }
  }
}

void NotificationCenter::postNotificationName(absl::string_view name) {
  // The blocks run outside the lock, so that they may observe and post.
  std::vector<Block> blocks;
  {
    absl::MutexLock lock(&mu_);
    for (const Observer& observer : observers_) {
      if (observer.name == name) blocks.push_back(observer.block);
    }
  }
  for (const Block& block : blocks) block(name);
}

}  // namespace platform
