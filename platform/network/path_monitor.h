#ifndef PLATFORM_NETWORK_PATH_MONITOR_H_
#define PLATFORM_NETWORK_PATH_MONITOR_H_

#include <functional>
#include <memory>
#include <mutex>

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
    std::mutex mu;
    bool cancelled = false;
    std::shared_ptr<UpdateHandler> handler;
  };

  explicit PathMonitor(std::shared_ptr<PathSource> source);

  const std::shared_ptr<PathSource> source_;
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();

  std::mutex mu_;
  std::shared_ptr<Queue> queue_;
  bool started_ = false;
  PathSource::SubscriptionId subscription_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_PATH_MONITOR_H_
