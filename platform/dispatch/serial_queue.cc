#include "platform/dispatch/serial_queue.h"

#include <pthread.h>

#include <deque>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/internal.h"
#include "platform/foundation/alternate_signal_stack.h"

namespace platform {

struct SerialQueue::State {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<Job> jobs ABSL_GUARDED_BY(mu);
  // Holds the queue while jobs are pending, so that a queue whose owner let go
  // still runs what it was given.
  std::shared_ptr<Queue> keep_alive ABSL_GUARDED_BY(mu);
  bool stop ABSL_GUARDED_BY(mu) = false;
};

std::shared_ptr<SerialQueue> SerialQueue::Create(std::string label) {
  return Start(std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label))));
}

std::shared_ptr<SerialQueue> SerialQueue::Create(const char* label) {
  return Start(std::shared_ptr<SerialQueue>(new SerialQueue(label)));
}

std::shared_ptr<SerialQueue> SerialQueue::Start(
    std::shared_ptr<SerialQueue> queue) {
  queue->thread_ =
      StartThreadWithSignalStack(&SerialQueue::Run, queue->state_, queue.get());
  return queue;
}

SerialQueue::SerialQueue(std::string label)
    : Queue(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::SerialQueue(const char* label)
    : Queue(label), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  {
    base::MutexLock lock(state_->mu);
    state_->stop = true;
    state_->cv.Signal();
  }
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_
        .detach();  // the last reference went away inside one of our own tasks
  } else {
    thread_.join();
  }
}

void SerialQueue::Enqueue(Job job) {
  base::MutexLock lock(state_->mu);
  if (state_->keep_alive == nullptr) state_->keep_alive = shared_from_this();
  state_->jobs.push_back(std::move(job));
  state_->cv.Signal();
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
  base::MutexLock lock(state->mu);
  for (;;) {
    if (state->jobs.empty()) {
      if (state->stop) return;
      if (state->keep_alive != nullptr) {
        // Idle: let go of the queue. This may run its destructor right here,
        // which sets `stop` and detaches us.
        std::shared_ptr<Queue> last = std::move(state->keep_alive);
        lock.Unlock();
        last.reset();
        lock.Lock();
        continue;
      }
      state->cv.Wait(state->mu);
      continue;
    }
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.Unlock();
    queue->RunJob(job);
    job = Job{};
    lock.Lock();
  }
}

}  // namespace platform
