/*
 * Keeps a mutex-guarded list of registrations and delivers each post by matching name and sender.
 * The matching blocks are copied under the lock and called after the lock is released.
 * Registrations are appended and removal keeps the remaining order, so delivery always follows
 * registration order.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Allocated once and never deleted, so the shared centre is never destroyed, not even during
  // static destruction.
  static auto* center = new NotificationCenter;
  return *center;
}

void NotificationCenter::addObserver(const void* observer, std::string name,
                                     const void* sender, Block block) {
  absl::MutexLock lock(&mu_);
  registrations_.push_back({observer, std::move(name), sender,
                            std::make_shared<Block>(std::move(block)),
                            nullptr});
}

std::shared_ptr<const void> NotificationCenter::addObserverForName(
    std::string name, const void* sender, Block block) {
  // A one-byte heap object whose address serves as the observer identity; the registration holds
  // the token, so that address cannot be reused by another observer while registered.
  auto token = std::make_shared<const char>('\0');
  absl::MutexLock lock(&mu_);
  registrations_.push_back({token.get(), std::move(name), sender,
                            std::make_shared<Block>(std::move(block)), token});
  return token;
}

void NotificationCenter::removeObserver(const void* observer) {
  // The tokens go after the lock is left.
  std::vector<Registration> removed;
  absl::MutexLock lock(&mu_);
  // stable_partition moves the matching registrations to the tail and keeps the survivors in
  // registration order, which delivery depends on.
  auto first =
      std::stable_partition(registrations_.begin(), registrations_.end(),
                            [observer](const Registration& registration) {
                              return registration.observer != observer;
                            });
  std::move(first, registrations_.end(), std::back_inserter(removed));
  registrations_.erase(first, registrations_.end());
}

void NotificationCenter::postNotificationName(absl::string_view name,
                                              const void* sender) {
  std::vector<std::shared_ptr<Block>> blocks;
  {
    absl::MutexLock lock(&mu_);
    for (const Registration& registration : registrations_) {
      // A registration with a null sender hears every poster of the name; otherwise it hears only
      // posts from that exact sender.
      if (registration.name == name &&
          (registration.sender == nullptr || registration.sender == sender)) {
        // Copying the shared_ptr keeps each block alive until this post finishes, even if a block
        // removes its registration.
        blocks.push_back(registration.block);
      }
    }
  }
  const Notification notification{std::string(name), sender};
  // Outside the lock, so that a block may register, remove or post.
  for (const std::shared_ptr<Block>& block : blocks) (*block)(notification);
}

}  // namespace platform
