#ifndef PLATFORM_NETWORK_OBSERVED_PATH_H_
#define PLATFORM_NETWORK_OBSERVED_PATH_H_

#include <map>
#include <memory>
#include <mutex>

#include "platform/network/network_path.h"
#include "platform/network/path_source.h"

namespace platform {

// The current path and the observers of one path source: the part that every
// source shares. Thread-safe.
class ObservedPath {
 public:
  explicit ObservedPath(NetworkPath initial);

  PathSource::SubscriptionId Subscribe(PathSource::Observer observer);
  void Unsubscribe(PathSource::SubscriptionId id);
  std::shared_ptr<const NetworkPath> Current() const;

  // Makes `path` current and tells every observer, unless it equals the
  // current path and `only_changes` is set.
  void Publish(NetworkPath path, bool only_changes);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const NetworkPath> current_;
  PathSource::SubscriptionId last_id_ = 0;
  std::map<PathSource::SubscriptionId, PathSource::Observer> observers_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_OBSERVED_PATH_H_
