#include "privacy/net/tundra/timer_slot.h"

#include <utility>

#include "absl/status/statusor.h"

namespace privacy::tundra {

absl::Status TimerSlot::Start(absl::Duration duration, Callback on_expiry,
                              absl::string_view label) {
  Cancel();
  const uint64_t start = ++starts_;
  absl::StatusOr<int> id = timer_manager_->StartTimer(
      duration,
      [on_expiry = std::move(on_expiry), start] { on_expiry(Expiry(start)); },
      label);
  if (!id.ok()) return id.status();
  // An expiry cannot be claimed before this: claiming needs the owner's mutex,
  // which the caller holds.
  id_ = *id;
  armed_ = start;
  return absl::OkStatus();
}

void TimerSlot::Cancel() {
  armed_ = 0;
  if (id_ == -1) return;
  timer_manager_->CancelTimer(id_);
  id_ = -1;
}

bool TimerSlot::Claim(Expiry expiry, bool keep_id) {
  if (armed_ == 0 || expiry.start_ != armed_) return false;
  armed_ = 0;
  if (!keep_id) id_ = -1;
  return true;
}

}  // namespace privacy::tundra
