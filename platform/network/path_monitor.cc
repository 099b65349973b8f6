/*
 * Wraps a PathSource subscription so that each path it reports is posted to a queue and handed to
 * the current update handler there. The handler and the cancelled flag live in a shared Delivery
 * that posted tasks reach only through a weak pointer. A task that runs after the monitor is gone
 * finds nothing, and one that runs after Cancel sees the flag and stops. Where both locks are
 * held, mu_ is taken before the delivery mutex.
 */
#include "platform/network/path_monitor.h"

#include <utility>

#include "platform/dispatch/main_queue.h"

namespace platform {

std::shared_ptr<PathMonitor> PathMonitor::Create(
    std::shared_ptr<PathSource> source) {
  if (source == nullptr) source = DefaultPathSource();
  return std::shared_ptr<PathMonitor>(new PathMonitor(std::move(source)));
}

PathMonitor::PathMonitor(std::shared_ptr<PathSource> source)
    : source_(std::move(source)) {}

PathMonitor::~PathMonitor() { Cancel(); }

void PathMonitor::SetQueue(std::shared_ptr<Queue> queue) {
  base::MutexLock lock(mu_);
  // Ignored once Start or Cancel has run, since both set started_; the queue is read only in
  // Start.
  if (!started_) queue_ = std::move(queue);
}

void PathMonitor::SetUpdateHandler(UpdateHandler handler) {
  base::MutexLock lock(delivery_->mu);
  if (delivery_->cancelled) return;
  // May replace the handler of a running monitor: each delivery reads the handler when it runs, so
  // paths already queued go to the newest one.
  delivery_->handler = std::make_shared<UpdateHandler>(std::move(handler));
}

void PathMonitor::Start() {
  base::MutexLock lock(mu_);
  if (started_) return;
  started_ = true;
  {
    base::MutexLock delivery_lock(delivery_->mu);
    if (delivery_->cancelled) return;
  }
  std::shared_ptr<Queue> queue =
      queue_ != nullptr ? queue_ : std::shared_ptr<Queue>(Queue::Main());
  std::weak_ptr<Delivery> weak_delivery = delivery_;
  subscription_ = source_->Subscribe(
      [queue, weak_delivery](std::shared_ptr<const NetworkPath> path) {
        // Called under the source's lock: only post.
        queue->Async([weak_delivery, path = std::move(path)] {
          std::shared_ptr<Delivery> delivery = weak_delivery.lock();
          if (delivery == nullptr) return;
          std::shared_ptr<UpdateHandler> handler;
          {
            base::MutexLock lock(delivery->mu);
            if (delivery->cancelled) return;
            handler = delivery->handler;
          }
          // Called with no lock held, so the handler may call back into the monitor.
          if (handler != nullptr && *handler) (*handler)(path);
        });
      });
}

void PathMonitor::Cancel() {
  std::shared_ptr<UpdateHandler> dropped;  // released outside the locks
  PathSource::SubscriptionId subscription = 0;
  {
    base::MutexLock lock(mu_);
    {
      base::MutexLock delivery_lock(delivery_->mu);
      if (delivery_->cancelled) return;
      delivery_->cancelled = true;
      dropped = std::move(delivery_->handler);
    }
    // Marking the monitor started makes any later Start return at once.
    started_ = true;
    subscription = subscription_;
    subscription_ = 0;
  }
  if (subscription != 0) source_->Unsubscribe(subscription);
}

}  // namespace platform
