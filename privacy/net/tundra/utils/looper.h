#ifndef PRIVACY_NET_TUNDRA_UTILS_LOOPER_H_
#define PRIVACY_NET_TUNDRA_UTILS_LOOPER_H_

#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace privacy::tundra::utils {

class LooperThread;

// The looper whose thread body runs on the calling thread; null on every other
// thread.
extern thread_local LooperThread* current_looper_thread;

// A named worker thread that runs posted tasks one at a time, in the order they
// were posted.
//
// Construction starts the thread. Shutdown has two steps: Stop() refuses new
// tasks while the queued ones still run ("lame-duck mode"), and Join() waits
// until the last queued task and every clean-up handler have run. Tasks and
// clean-up handlers run with the looper's mutex released, so a task may post to
// its own looper or call Stop() on it. Join() and the destructor must run on
// another thread.
//
// The operating-system thread is named "Looper: <name>", cut to what the kernel
// keeps (15 bytes on Linux); name() and every log line keep the full name.
class LooperThread {
 public:
  using Task = std::function<void()>;

  explicit LooperThread(absl::string_view name);
  ~LooperThread();

  LooperThread(const LooperThread&) = delete;
  LooperThread& operator=(const LooperThread&) = delete;

  // Queues `task` and returns true; returns false (and drops the task unrun)
  // once Stop() was called, or when the task is empty.
  bool Post(Task&& task);

  // Enters lame-duck mode. Idempotent; does not wait.
  void Stop();

  // Waits until the looper has stopped: Stop() was called, the queue drained
  // and the clean-up handlers ran. Calling it on the looper's own thread is a
  // fatal programming error.
  void Join();

  // Queues a handler that runs once after the last task. Refused (and dropped)
  // once the clean-up queue has been found empty.
  void AddCleanupHandler(Task handler);

  // The looper running the calling thread, or null.
  static LooperThread* GetCurrentLooper();

  const std::string& name() const { return name_; }

 private:
  void Loop();
  // Blocks until a task is queued; returns an empty task once in lame-duck mode
  // with an empty queue.
  Task Dequeue();
  void RunAllCleanupHandlers();
  // Returns an empty task, and closes the clean-up queue, when it is empty.
  Task DequeueCleanupHandler();

  const std::string name_;

  absl::Mutex mutex_;
  std::deque<Task> tasks_ ABSL_GUARDED_BY(mutex_);
  bool loop_started_ ABSL_GUARDED_BY(mutex_) = false;
  bool lame_duck_ ABSL_GUARDED_BY(mutex_) = false;
  bool cleanup_closed_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Signalled when a task was queued or lame-duck mode began.
  absl::CondVar task_cv_;
  // Signalled when `stopped_` is set.
  absl::CondVar stopped_cv_;
  std::deque<Task> cleanup_handlers_ ABSL_GUARDED_BY(mutex_);

  // Declared last so that every member above exists before the thread starts.
  std::thread thread_;
};

// The operating-system thread name for a looper: "Looper: <name>", cut to at
// most `max_bytes` bytes without splitting a UTF-8 sequence. Linux keeps 15
// bytes of a thread name.
std::string LooperThreadOsName(absl::string_view looper_name,
                               size_t max_bytes = 15);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_LOOPER_H_
