#ifndef PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_STARTER_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_STARTER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace privacy::tundra::datapath {

// Where a data path runs the opening and starting of its transports: work that
// waits for the network, which no engine lock may be held across.
class TransportStarter {
 public:
  virtual ~TransportStarter() = default;
  // Runs `start`; never called with a lock held that `start` takes.
  virtual void Run(std::function<void()> start) = 0;
  // Waits until every `start` handed over so far has returned.
  virtual void Join() = 0;
};

// Each start on a thread of its own, so that a start that cannot be cut short
// (a pipe that waits for readiness inside the VPN service) delays no later one.
// Finished threads are joined at the next Run and by Join.
class ThreadPerStart : public TransportStarter {
 public:
  ThreadPerStart() = default;
  // Joins.
  ~ThreadPerStart() override;

  void Run(std::function<void()> start) override;
  void Join() override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  absl::Mutex mutex_;
  std::vector<Worker> workers_ ABSL_GUARDED_BY(mutex_);
};

// Each start on the caller's thread, before Run returns: a data path then
// switches and rekeys in the caller's time, as tests that drive it step by step
// want.
class InlineStarter : public TransportStarter {
 public:
  void Run(std::function<void()> start) override { start(); }
  void Join() override {}
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_STARTER_H_
