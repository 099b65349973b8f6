#include "privacy/net/tundra/datapath/guarded_timer.h"

#include <utility>

#include "absl/log/log.h"
#include "absl/status/statusor.h"

namespace privacy::tundra::datapath {

GuardedTimer::GuardedTimer(TimerManager* timer_manager,
                           absl::Mutex* owner_mutex,
                           std::shared_ptr<CallbackGuard> guard,
                           Options options, ExpiryHandler on_expiry)
    : timer_manager_(timer_manager),
      owner_mutex_(owner_mutex),
      guard_(std::move(guard)),
      options_(std::move(options)),
      on_expiry_(std::move(on_expiry)) {}

bool GuardedTimer::Start(absl::Duration duration) {
  owner_mutex_->AssertHeld();
  Cancel();
  LOG(INFO) << options_.start_log;
  const uint64_t generation = ++generation_;
  // The callback may outlive this timer's owner: it reaches it only through
  // the guard, which the owner closes before any member goes.
  absl::StatusOr<int> timer_id = timer_manager_->StartTimer(
      duration,
      [this, guard = guard_, generation]() {
        guard->Run([this, generation] { Expire(generation); });
      },
      options_.label);
  if (!timer_id.ok()) {
    LOG(ERROR) << options_.refusal_log;
    return false;
  }
  timer_id_ = *timer_id;
  return true;
}

void GuardedTimer::Cancel() {
  owner_mutex_->AssertHeld();
  ++generation_;
  if (timer_id_ == -1) return;
  timer_manager_->CancelTimer(timer_id_);
  timer_id_ = -1;
}

void GuardedTimer::Expire(uint64_t generation) {
  absl::ReleasableMutexLock lock(owner_mutex_);
  // Cancelled, replaced or already honoured while this expiry was on its way.
  if (generation != generation_) return;
  ++generation_;
  if (!options_.keep_id_after_expiry) timer_id_ = -1;
  on_expiry_(lock);
}

}  // namespace privacy::tundra::datapath
