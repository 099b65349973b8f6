/*
 * Runs one worker thread per LooperThread that takes tasks from a first-in, first-out queue and
 * runs them one at a time. Post appends a task under the mutex and wakes the thread through
 * task_cv_. Loop pulls tasks through Dequeue and runs each one with the lock released. Once Stop
 * has set lame_duck_ and the queue is empty, the thread runs the clean-up handlers, sets stopped_
 * and wakes Join through stopped_cv_.
 */
#include "privacy/net/tundra/utils/looper.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"

namespace privacy::tundra::utils {

thread_local LooperThread* current_looper_thread = nullptr;

// With the default of 15 bytes, "Looper: Tundra" is 14 bytes and comes back whole, while "Looper:
// Auth Looper" is 19 bytes and is cut to "Looper: Auth Lo".
std::string LooperThreadOsName(absl::string_view looper_name,
                               size_t max_bytes) {
  std::string name = absl::StrCat("Looper: ", looper_name);
  if (name.size() <= max_bytes) return name;
  // name[cut] is the first byte to be dropped. A continuation byte (10xxxxxx) there means its
  // character began earlier, so the cut moves back to that character's lead byte.
  size_t cut = max_bytes;
  // Back up over UTF-8 continuation bytes so the kernel never holds half a
  // character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  name.resize(cut);
  return name;
}

LooperThread::LooperThread(absl::string_view name) : name_(name) {
  thread_ = std::thread([this] { Loop(); });
}

// Stop and then Join let every task already queued run before the object goes away. The final join
// reaps the thread, which after setting stopped_ only logs, signals and clears its thread-local
// pointer.
LooperThread::~LooperThread() {
  Stop();
  Join();
  if (thread_.joinable()) thread_.join();
}

bool LooperThread::Post(Task&& task) {
  if (!task) {
    // An empty task would throw when the thread invokes it; refuse it here
    // instead.
    LOG(ERROR) << "Tried to Post an empty task to Looper: " << name_;
    return false;
  }
  {
    absl::MutexLock lock(&mutex_);
    // This is checked under the lock that Dequeue holds, so the worker always takes an accepted
    // task before it can see lame-duck mode with an empty queue.
    if (lame_duck_) {
      LOG(ERROR) << "Tried to Post to stopped Looper: " << name_;
      return false;
    }
    tasks_.push_back(std::move(task));
  }
  task_cv_.SignalAll();
  return true;
}

void LooperThread::Stop() {
  LOG(INFO) << "Stop() called for looper: " << name_;
  {
    absl::MutexLock lock(&mutex_);
    if (lame_duck_) {
      LOG(INFO) << "Looper already in lame-duck mode: " << name_;
      return;
    }
    LOG(INFO) << "Looper entering lame-duck mode: " << name_;
    lame_duck_ = true;
  }
  task_cv_.SignalAll();
}

void LooperThread::Join() {
  // If the worker joined itself, it would wait for a stop that only it can reach.
  if (std::this_thread::get_id() == thread_.get_id()) {
    LOG(FATAL) << "Join() was called on thread for Looper " << name_;
  }
  LOG(INFO) << "Join() called for looper: " << name_;
  absl::MutexLock lock(&mutex_);
  while (!stopped_) {
    LOG(INFO) << "Waiting for looper to be stopped: " << name_;
    stopped_cv_.Wait(&mutex_);
  }
  LOG(INFO) << "Looper is joined: " << name_;
}

void LooperThread::AddCleanupHandler(Task handler) {
  absl::MutexLock lock(&mutex_);
  if (cleanup_closed_) {
    LOG(ERROR) << "Tried to AddCleanupHandler too late for Looper: " << name_;
    return;
  }
  cleanup_handlers_.push_back(std::move(handler));
}

LooperThread* LooperThread::GetCurrentLooper() { return current_looper_thread; }

void LooperThread::Loop() {
  current_looper_thread = this;
  // Naming is cosmetic (debuggers, ps); a refusal by the kernel must not stop
  // the looper.
  pthread_setname_np(pthread_self(), LooperThreadOsName(name_).c_str());
  {
    absl::MutexLock lock(&mutex_);
    if (loop_started_) {
      LOG(ERROR) << "Looper::Loop() was called more than once for " << name_;
      return;
    }
    loop_started_ = true;
  }
  LOG(INFO) << "Starting Looper: " << name_;
  while (true) {
    Task task = Dequeue();
    if (!task) {
      LOG(INFO) << "Looper " << name_
                << " is in lameduck mode and the queue is empty. Stopping...";
      break;
    }
    task();
  }
  // Handlers run before stopped_ is set, so Join returns only after every handler has run.
  RunAllCleanupHandlers();
  {
    absl::MutexLock lock(&mutex_);
    stopped_ = true;
  }
  LOG(INFO) << "Stopped Looper: " << name_;
  stopped_cv_.SignalAll();
  current_looper_thread = nullptr;
}

LooperThread::Task LooperThread::Dequeue() {
  absl::MutexLock lock(&mutex_);
  while (tasks_.empty()) {
    // Lame-duck mode ends the loop only once the queue is empty, so queued tasks are still handed
    // out first.
    if (lame_duck_) return nullptr;
    task_cv_.Wait(&mutex_);
  }
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void LooperThread::RunAllCleanupHandlers() {
  LOG(INFO) << "Running cleanup handlers for looper: " << name_;
  // Handlers are taken one at a time with the lock released in between, so a handler that adds
  // another still sees it run.
  while (Task handler = DequeueCleanupHandler()) {
    handler();
  }
}

LooperThread::Task LooperThread::DequeueCleanupHandler() {
  absl::MutexLock lock(&mutex_);
  if (!lame_duck_) {
    LOG(FATAL) << "Attempted to dequeue cleanup handler on running looper: "
               << name_;
  }
  while (!cleanup_handlers_.empty()) {
    Task handler = std::move(cleanup_handlers_.front());
    cleanup_handlers_.pop_front();
    // An empty handler would throw when run; skip it.
    if (handler) return handler;
  }
  // From here on AddCleanupHandler refuses handlers, because nothing would run them.
  cleanup_closed_ = true;
  return nullptr;
}

}  // namespace privacy::tundra::utils
