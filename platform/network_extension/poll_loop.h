#ifndef PLATFORM_NETWORK_EXTENSION_POLL_LOOP_H_
#define PLATFORM_NETWORK_EXTENSION_POLL_LOOP_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "absl/functional/any_invocable.h"

namespace platform {

// The thread of one network object (a UDP session, a TCP connection, a TUN
// flow): it runs posted tasks in order and calls back when the one watched file
// descriptor is ready, so that every callback of the object comes from this
// thread and none from inside a caller's own call.
//
// Destroying the loop stops it: tasks not yet run are dropped. From another
// thread the destructor waits for the thread to end; from the loop's own thread
// (its object was released inside a callback) the thread ends on its own once
// that callback returns, touching nothing of the object any more.
class PollLoop {
 public:
  explicit PollLoop(std::string name);
  // Stop().
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // Stops the loop as the class comment says for its destruction, leaving the
  // object itself in place for whoever still reads the pointer to it (its
  // owner's other threads). Later calls do nothing.
  void Stop();

  // Runs `task` later on the loop thread.
  void Post(absl::AnyInvocable<void()> task);

  // Called on the thread of a loop that is running: posts `task` to that loop
  // (the task is moved from) and returns true. Elsewhere, or once that loop
  // stops, returns false and leaves `task` alone.
  static bool PostToCallingLoop(absl::AnyInvocable<void()>& task);

  // On the loop thread only (a checking build ends the process elsewhere, as
  // LoopChecker does): watch `fd` for `events` (poll(2) bits) and call
  // `on_ready` with the returned events while it is ready; Unwatch stops that.
  // One descriptor at a time.
  void Watch(int fd, short events, std::function<void(short revents)> on_ready);
  void Unwatch();

  bool IsCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
  }

 private:
  friend class LoopChecker;
  struct State;
  static void Run(std::shared_ptr<State> state);
  static const std::string& NameOf(const State& state);

  // The state of the loop whose thread this is; null on other threads.
  static thread_local State* calling_loop_;

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_POLL_LOOP_H_
