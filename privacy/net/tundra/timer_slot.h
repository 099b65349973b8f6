#ifndef PRIVACY_NET_TUNDRA_TIMER_SLOT_H_
#define PRIVACY_NET_TUNDRA_TIMER_SLOT_H_

#include <cstdint>
#include <functional>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/timer_manager.h"

namespace privacy::tundra {

// One of an engine object's timers: the id it runs under and the test that
// tells a current expiry from a stale one. It is part of its owner's state, so
// every call needs the owner's mutex.
//
// The engine runs expiries on the platform's timer thread, where one can be on
// its way when its owner cancels or replaces the timer: the timer manager then
// still runs it. Every start hands the expiry callback an Expiry of its own,
// and under the owner's mutex Claim accepts an expiry only while the slot
// still runs the timer it belongs to, and only once.
//
// The slot never calls into its owner: the owner's expiry callback reaches it
// through the owner's LivenessGuard, so that no timer holds a raw `this`.
class TimerSlot {
 public:
  // Which start of a slot an expiry belongs to.
  class Expiry {
   private:
    friend class TimerSlot;
    explicit Expiry(uint64_t start) : start_(start) {}
    uint64_t start_;
  };
  // Runs on the timer thread with no lock held.
  using Callback = std::function<void(Expiry expiry)>;

  // Borrows the timer manager, which must outlive the slot.
  explicit TimerSlot(TimerManager* timer_manager)
      : timer_manager_(timer_manager) {}

  TimerSlot(const TimerSlot&) = delete;
  TimerSlot& operator=(const TimerSlot&) = delete;

  // Cancels the running timer, then starts one of `duration` whose expiry
  // calls `on_expiry`. Returns the timer manager's refusal, after which the
  // slot is idle.
  absl::Status Start(absl::Duration duration, Callback on_expiry,
                     absl::string_view label);
  // Cancels the running timer, if any: its expiry will not be claimed.
  void Cancel();

  // Whether `expiry` belongs to the running timer; true once, after which the
  // slot is idle. With `keep_id`, the expired timer's id stays recorded, so
  // that the next Cancel hands the timer manager an id it no longer runs
  // (which it only logs).
  bool Claim(Expiry expiry, bool keep_id = false);

  // Whether a timer runs whose expiry has not been claimed.
  bool running() const { return armed_ != 0; }

 private:
  TimerManager* const timer_manager_;
  int id_ = -1;
  // Starts so far, and the start whose expiry is still awaited (0: none).
  uint64_t starts_ = 0;
  uint64_t armed_ = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TIMER_SLOT_H_
