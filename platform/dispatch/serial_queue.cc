#include "platform/dispatch/serial_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/dispatch/internal.h"

namespace platform {

struct SerialQueue::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  // Holds the queue while jobs are pending, so that a queue whose owner let go
  // still runs what it was given.
  std::shared_ptr<Queue> keep_alive;
  bool stop = false;
  std::thread::id thread_id;
};

std::shared_ptr<SerialQueue> SerialQueue::Create(std::string label) {
  return Start(std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label))));
}

std::shared_ptr<SerialQueue> SerialQueue::Create(const char* label) {
  return Start(std::shared_ptr<SerialQueue>(new SerialQueue(label)));
}

std::shared_ptr<SerialQueue> SerialQueue::Start(
    std::shared_ptr<SerialQueue> queue) {
  queue->thread_ = std::thread(&SerialQueue::Run, queue->state_, queue.get());
  return queue;
}

SerialQueue::SerialQueue(std::string label)
    : Queue(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::SerialQueue(const char* label)
    : Queue(label), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stop = true;
    state_->cv.notify_one();
  }
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_
        .detach();  // the last reference went away inside one of our own tasks
  } else {
    thread_.join();
  }
}

void SerialQueue::Enqueue(Job job) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->keep_alive == nullptr) state_->keep_alive = shared_from_this();
  state_->jobs.push_back(std::move(job));
  state_->cv.notify_one();
}

void SerialQueue::SyncImpl(absl::FunctionRef<void()> task) {
  if (IsCurrent())
    internal::DispatchFatal(
        "Sync on the serial queue that is running the caller would never "
        "return");
  EnqueueAndWait(task);
}

// `queue` stays valid while jobs are pending (keep_alive) and until `stop`,
// which its destructor sets.
void SerialQueue::Run(std::shared_ptr<State> state, SerialQueue* queue) {
  const std::string name = queue->label().substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock<std::mutex> lock(state->mu);
  for (;;) {
    if (state->jobs.empty()) {
      if (state->stop) return;
      if (state->keep_alive != nullptr) {
        // Idle: let go of the queue. This may run its destructor right here,
        // which sets `stop` and detaches us.
        std::shared_ptr<Queue> last = std::move(state->keep_alive);
        lock.unlock();
        last.reset();
        lock.lock();
        continue;
      }
      state->cv.wait(lock);
      continue;
    }
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    queue->RunJob(job);
    job = Job{};
    lock.lock();
  }
}

}  // namespace platform
