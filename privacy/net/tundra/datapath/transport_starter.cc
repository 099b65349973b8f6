/*
 * Gives each start its own thread and reaps finished threads on later calls. Join takes the list
 * under the mutex but joins outside it, so the mutex is not held while waiting for threads.
 */
#include "privacy/net/tundra/datapath/transport_starter.h"

#include <utility>

namespace privacy::tundra::datapath {

ThreadPerStart::~ThreadPerStart() { Join(); }

void ThreadPerStart::Run(std::function<void()> start) {
  absl::MutexLock lock(&mutex_);
  // A finished worker's thread has returned or is about to: joining it is
  // quick.
  std::vector<Worker> running;
  for (Worker& worker : workers_) {
    // done is set only after start returns, so this join waits at most for the thread's exit.
    if (worker.done->load()) {
      worker.thread.join();
    } else {
      running.push_back(std::move(worker));
    }
  }
  workers_ = std::move(running);
  // Shared ownership keeps the flag alive for both the Worker entry and the thread's lambda.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([start = std::move(start), done] {
                        start();
                        done->store(true);
                      }),
                      done});
}

void ThreadPerStart::Join() {
  std::vector<Worker> workers;
  {
    absl::MutexLock lock(&mutex_);
    workers = std::move(workers_);
    // A moved-from vector is valid but unspecified, and clear makes it certainly empty.
    workers_.clear();
  }
  for (Worker& worker : workers) worker.thread.join();
}

}  // namespace privacy::tundra::datapath
