#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;
  return *center;
}

void NotificationCenter::addObserver(const void* observer, std::string name,
                                     const void* sender, Block block) {
  absl::MutexLock lock(&mu_);
  registrations_.push_back({observer, std::move(name), sender,
                            std::make_shared<Block>(std::move(block))});
}

void NotificationCenter::removeObserver(const void* observer) {
  absl::MutexLock lock(&mu_);
  registrations_.erase(
      std::remove_if(registrations_.begin(), registrations_.end(),
                     [observer](const Registration& registration) {
                       return registration.observer == observer;
                     }),
      registrations_.end());
}

void NotificationCenter::postNotificationName(absl::string_view name,
                                              const void* sender) {
  std::vector<std::shared_ptr<Block>> blocks;
  {
    absl::MutexLock lock(&mu_);
    for (const Registration& registration : registrations_) {
      if (registration.name == name &&
          (registration.sender == nullptr || registration.sender == sender)) {
        blocks.push_back(registration.block);
      }
    }
  }
  const Notification notification{std::string(name), sender};
  // Outside the lock, so that a block may register, remove or post.
  for (const std::shared_ptr<Block>& block : blocks) (*block)(notification);
}

}  // namespace platform
