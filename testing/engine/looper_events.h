#ifndef TESTING_ENGINE_LOOPER_EVENTS_H_
#define TESTING_ENGINE_LOOPER_EVENTS_H_

// Receiving what an engine component posts to a notification looper: a way to
// let a looper run what was posted to it, and a log of the events a receiver
// got, each marked with whether it arrived on that looper.

#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {

// Returns once `looper` has run every task posted to it before the call; at
// once when it takes no more tasks.
inline void Drain(utils::LooperThread* looper) {
  absl::Notification drained;
  if (!looper->Post([&drained] { drained.Notify(); })) return;
  drained.WaitForNotification();
}

// The events a receiver got, in order of arrival. A receiver derives from its
// component's notification interface and from this log, and records each call
// with whether it ran on the looper the component was told to post to:
//
//   class AuthEvents : public Auth::NotificationInterface,
//                      public fakes::LooperEventLog<AuthEvent> {
//    public:
//     using LooperEventLog::LooperEventLog;
//     void AuthSuccessful(bool is_rekey) override {
//       Record({true, is_rekey, absl::OkStatus(), OnLooper()});
//     }
//     ...
//   };
//
// Thread-safe.
template <typename Event>
class LooperEventLog {
 public:
  // A safety net against hung tests, never a timing check.
  static constexpr absl::Duration kWait = absl::Seconds(30);

  explicit LooperEventLog(utils::LooperThread* looper) : looper_(looper) {}

  // Blocks until `count` events arrived in all; false after the safety net.
  bool WaitFor(int count) {
    absl::MutexLock lock(&mutex_);
    return WaitUntil(mutex_, changed_, kWait, [&] {
      mutex_.AssertHeld();
      return static_cast<int>(events_.size()) >= count;
    });
  }

  // Every event that arrived so far.
  std::vector<Event> events() {
    absl::MutexLock lock(&mutex_);
    return events_;
  }

  // Every event posted so far, once the looper ran what was queued before.
  std::vector<Event> Settled() {
    Drain(looper_);
    return events();
  }

 protected:
  // Whether the caller runs on the notification looper.
  bool OnLooper() const {
    return utils::LooperThread::GetCurrentLooper() == looper_;
  }

  void Record(Event event) {
    absl::MutexLock lock(&mutex_);
    events_.push_back(std::move(event));
    changed_.SignalAll();
  }

 private:
  utils::LooperThread* const looper_;
  absl::Mutex mutex_;
  absl::CondVar changed_;
  std::vector<Event> events_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_LOOPER_EVENTS_H_
