/*
 * Adapts the engine's timer interface to dispatch timer sources. StartTimer makes one one-shot
 * source per id on the shared queue and keeps it in timers_ under mutex_. The source's handler
 * reaches the adapter only through the liveness guard and calls TimerFired, which removes the id
 * through CancelTimer before it calls timer_expiry. The destructor invalidates the guard and
 * cancels whatever sources are left.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTimer.h"

#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"

namespace privacy::tundra {
namespace {

constexpr absl::Duration kTimerLeeway = absl::Seconds(1);

}  // namespace

ZarnTimer::ZarnTimer(std::shared_ptr<platform::Queue> timer_queue,
                     platform::Clock& clock)
    : timer_queue_(std::move(timer_queue)),
      clock_(clock),
      guard_(std::make_shared<LivenessGuard<ZarnTimer>>(this)) {}

// Invalidating first means a handler that runs after this point does nothing with the adapter; the
// sources are moved out under the lock and cancelled only after it is released.
ZarnTimer::~ZarnTimer() {
  guard_->Invalidate();
  std::vector<std::shared_ptr<platform::TimerSource>> sources;
  {
    absl::MutexLock lock(&mutex_);
    for (auto& [id, source] : timers_) sources.push_back(std::move(source));
    timers_.clear();
  }
  for (const auto& source : sources) source->Cancel();
  timer_expiry = nullptr;
}

absl::Status ZarnTimer::StartTimer(int timer_id, absl::Duration duration) {
  absl::MutexLock lock(&mutex_);
  // The check comes before a source is made, so a duplicate id creates nothing and leaves the
  // running timer as it is.
  if (timers_.contains(timer_id)) {
    return absl::FailedPreconditionError(
        absl::StrFormat("timer_id %d already exists.", timer_id));
  }
  std::shared_ptr<platform::TimerSource> source =
      platform::TimerSource::Create(timer_queue_, clock_);
  if (source == nullptr) {
    return absl::InternalError("unable to create timer source");
  }
  // An infinite interval makes the source fire only once; the leeway lets its firing be put off by
  // up to a second.
  source->SetTimer(duration, absl::InfiniteDuration(), kTimerLeeway);
  // The handler holds a copy of the guard, not the adapter, so a firing after destruction finds
  // the guard invalidated.
  source->SetEventHandler([guard = guard_, timer_id] {
    guard->Run([timer_id](ZarnTimer* timer) { timer->TimerFired(timer_id); });
  });
  source->Resume();
  // The lock is still held here, so a handler that fires at once waits in CancelTimer until the id
  // is in the map.
  timers_.emplace(timer_id, std::move(source));
  LOG(INFO) << "Start timer_id: " << timer_id
            << " with interval: " << absl::FormatDuration(duration);
  return absl::OkStatus();
}

void ZarnTimer::TimerFired(int timer_id) {
  LOG(INFO) << "Got callback for timer_id " << timer_id;
  // Forget the id first, so the callback sees it gone and may reuse it.
  CancelTimer(timer_id);
  if (timer_expiry) timer_expiry(timer_id);
}

void ZarnTimer::CancelTimer(int timer_id) {
  std::shared_ptr<platform::TimerSource> source;  // released outside the lock
  absl::MutexLock lock(&mutex_);
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) {
    LOG(ERROR) << "Failed to find timer_id to cancel: " << timer_id;
    return;
  }
  LOG(INFO) << "Cancelling timer_id: " << timer_id;
  source = std::move(it->second);
  // Cancelling under the lock keeps a later IsTimerValid or TimerCount from seeing a source that
  // is still armed.
  source->Cancel();
  timers_.erase(it);
  LOG(INFO) << "Cancelled timer_id: " << timer_id;
}

size_t ZarnTimer::TimerCount() {
  absl::ReaderMutexLock lock(&mutex_);
  return timers_.size();
}

bool ZarnTimer::IsTimerValid(int timer_id) {
  absl::ReaderMutexLock lock(&mutex_);
  auto it = timers_.find(timer_id);
  // A source that is still in the map but already cancelled counts as not valid.
  return it != timers_.end() && !it->second->IsCancelled();
}

}  // namespace privacy::tundra
