/*
 * Runs one thread per PollLoop. The thread drains a mutex-guarded task queue, then polls an
 * eventfd together with at most one watched descriptor. Post and PostToCallingLoop queue a task
 * and write to the eventfd to wake the thread. Stop sets a flag, wakes the thread, and joins or
 * detaches it. The loop object and its thread share State, so the eventfd and the queue outlive
 * whichever ends first.
 */
#include "platform/network_extension/poll_loop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/network_extension/loop_checker.h"

namespace platform {

struct PollLoop::State {
  explicit State(std::string loop_name)
      : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        name(std::move(loop_name)) {}

  // Closed only when both the loop and its thread are done with it, so a late
  // wake-up never writes to a closed (or reused) descriptor.
  ~State() { close(wake_fd); }

  const int wake_fd;
  const std::string name;

  base::Mutex mu;
  std::deque<absl::AnyInvocable<void()>> tasks ABSL_GUARDED_BY(mu);
  // Once it is set, new posts are dropped and Run leaves its loop at its next check.
  bool stop ABSL_GUARDED_BY(mu) = false;

  const LoopChecker on_loop{this};
  int watch_fd ABSL_GUARDED_BY(on_loop) = -1;
  short watch_events ABSL_GUARDED_BY(on_loop) = 0;
  std::function<void(short)> on_ready ABSL_GUARDED_BY(on_loop);

  // Adds one to the eventfd counter; any nonzero count makes poll return. Only EINTR is retried.
  void Wake() const {
    const uint64_t one = 1;
    while (write(wake_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }
};

thread_local PollLoop::State* PollLoop::calling_loop_ = nullptr;

const std::string& PollLoop::NameOf(const State& state) { return state.name; }

// The raw pointer stays valid for the whole call, because Run's shared_ptr keeps the state alive
// while this thread runs.
bool PollLoop::PostToCallingLoop(absl::AnyInvocable<void()>& task) {
  State* const state = calling_loop_;
  if (state == nullptr) return false;
  {
    base::MutexLock lock(state->mu);
    // Checked under the same lock as the push, so no task lands in the queue after Run has taken
    // its final contents.
    if (state->stop) return false;
    state->tasks.push_back(std::move(task));
  }
  state->Wake();
  return true;
}

PollLoop::PollLoop(std::string name)
    : state_(std::make_shared<State>(std::move(name))) {
  // The thread holds its own reference to the state, so a detached thread can outlive this object.
  thread_ = StartThreadWithSignalStack(&PollLoop::Run, state_);
}

PollLoop::~PollLoop() { Stop(); }

void PollLoop::Stop() {
  {
    base::MutexLock lock(state_->mu);
    state_->stop = true;
  }
  state_->Wake();
  // A repeated Stop finds the thread already joined or detached, and only wakes it once more.
  if (!thread_.joinable()) return;
  // A thread cannot join itself: when Stop runs inside a task or callback, the thread is detached.
  // It then sees the flag after that call returns.
  if (IsCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void PollLoop::Post(absl::AnyInvocable<void()> task) {
  {
    base::MutexLock lock(state_->mu);
    if (state_->stop) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->Wake();
}

void PollLoop::Watch(int fd, short events,
                     std::function<void(short)> on_ready) {
  state_->on_loop.AssertOnLoop();
  state_->watch_fd = fd;
  state_->watch_events = events;
  state_->on_ready = std::move(on_ready);
}

void PollLoop::Unwatch() {
  state_->on_loop.AssertOnLoop();
  state_->watch_fd = -1;
  state_->on_ready = nullptr;
}

void PollLoop::Run(std::shared_ptr<State> state) {
  // Thread names are limited to 16 bytes including the terminator, hence 15 characters.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  calling_loop_ = state.get();  // the thread holds `state` until it ends
  state->on_loop.AssertOnLoop();
  for (;;) {
    // The whole queue is taken in one swap, so tasks run without the lock and may post more tasks.
    std::deque<absl::AnyInvocable<void()>> tasks;
    {
      base::MutexLock lock(state->mu);
      if (state->stop) break;
      tasks.swap(state->tasks);
    }
    for (auto& task : tasks) {
      task();
      // Destroys each task right after it runs, so what the task captured is released before the
      // next one runs.
      task = nullptr;
      base::MutexLock lock(state->mu);
      // A stop raised inside a task ends the batch; the tasks left unrun are destroyed with the
      // local deque.
      if (state->stop) break;
    }
    {
      base::MutexLock lock(state->mu);
      if (state->stop) break;
      // Tasks posted during the batch run before polling; their wake stays pending and is drained
      // by a later poll.
      if (!state->tasks.empty()) continue;
    }
    pollfd fds[2] = {{state->wake_fd, POLLIN, 0},
                     {state->watch_fd, state->watch_events, 0}};
    const nfds_t count = state->watch_fd >= 0 ? 2 : 1;
    // No timeout: only a wake or the watched descriptor returns. On any poll error the loop starts
    // over.
    if (poll(fds, count, -1) < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      // Reads until the eventfd is empty. The count itself is not needed, since the queue is
      // rechecked at the top.
      while (read(state->wake_fd, &drained, sizeof(drained)) > 0) {
      }
    }
    if (count == 2 && fds[1].revents != 0 && state->on_ready) {
      // A copy: the callback may unwatch or release the object that owns this
      // loop.
      std::function<void(short)> on_ready = state->on_ready;
      on_ready(fds[1].revents);
    }
  }
  // Tasks still queued at stop are destroyed here, on the loop thread, without running; on_ready
  // is cleared so its captures are released too.
  std::deque<absl::AnyInvocable<void()>> dropped;
  {
    base::MutexLock lock(state->mu);
    dropped.swap(state->tasks);
  }
  state->on_ready = nullptr;
}

}  // namespace platform
