#ifndef PLATFORM_NETWORK_OBSERVED_PATH_H_
#define PLATFORM_NETWORK_OBSERVED_PATH_H_

#include <map>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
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
  mutable base::Mutex mu_;
  std::shared_ptr<const NetworkPath> current_ ABSL_GUARDED_BY(mu_);
  PathSource::SubscriptionId last_id_ ABSL_GUARDED_BY(mu_) = 0;
  std::map<PathSource::SubscriptionId, PathSource::Observer> observers_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_OBSERVED_PATH_H_
