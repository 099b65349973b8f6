#ifndef PLATFORM_NETWORK_PATH_MONITOR_H_
#define PLATFORM_NETWORK_PATH_MONITOR_H_

#include <functional>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/queue.h"
#include "platform/network/network_path.h"
#include "platform/network/path_source.h"

namespace platform {

// Watches the device's network path for every interface type and hands each
// new path to an update handler on a queue of the owner's choice: first the
// path in force when it starts, then every change. Set the queue and the
// handler, then Start once; Cancel ends it for good (as does dropping the last
// reference). A delivery that has already started on the queue when Cancel is
// called from another thread still runs; none starts afterwards.
class PathMonitor {
 public:
  using UpdateHandler =
      std::function<void(std::shared_ptr<const NetworkPath> path)>;

  // Over `source`, or DefaultPathSource() when null.
  static std::shared_ptr<PathMonitor> Create(
      std::shared_ptr<PathSource> source = nullptr);
  ~PathMonitor();
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  // Without a queue, paths are delivered on the main queue.
  void SetQueue(std::shared_ptr<Queue> queue);
  void SetUpdateHandler(UpdateHandler handler);

  // Calls after the first, and after Cancel, do nothing.
  void Start();
  void Cancel();

 private:
  // What deliveries need: it outlives the monitor while paths are queued.
  struct Delivery {
    base::Mutex mu;
    bool cancelled ABSL_GUARDED_BY(mu) = false;
    std::shared_ptr<UpdateHandler> handler ABSL_GUARDED_BY(mu);
  };

  explicit PathMonitor(std::shared_ptr<PathSource> source);

  const std::shared_ptr<PathSource> source_;
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();

  base::Mutex mu_;
  std::shared_ptr<Queue> queue_ ABSL_GUARDED_BY(mu_);
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  PathSource::SubscriptionId subscription_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_PATH_MONITOR_H_
