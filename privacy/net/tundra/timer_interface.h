#ifndef PRIVACY_NET_TUNDRA_TIMER_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_TIMER_INTERFACE_H_

#include <functional>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace privacy::tundra {

// One-shot platform timers keyed by an integer id. Only the engine's
// TimerManager calls it, holding its own mutex: an implementation must never
// call `timer_expiry` from inside StartTimer or CancelTimer. It calls it later,
// on a thread of its own, once per started timer that was not cancelled, with
// the started id.
class TimerInterface {
 public:
  virtual ~TimerInterface() = default;

  virtual absl::Status StartTimer(int timer_id, absl::Duration duration) = 0;
  // The timer will not fire after this returns, unless its expiry was already
  // on its way.
  virtual void CancelTimer(int timer_id) = 0;

  // Installed by the TimerManager that serves this timer; empty until then.
  std::function<void(int timer_id)> timer_expiry;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TIMER_INTERFACE_H_
