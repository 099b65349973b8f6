/*
 * Holds the current run's cross-process syncer lock behind a mutex so other threads can ask
 * whether it was broken. A run calls lockWhenSyncDue, checks hasLostLock before each write, and
 * ends with release.
 */
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncerLockSlot.h"

#include <optional>
#include <string>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"

using experiments::quaver::FetchReason;

std::shared_ptr<BRDBreakableLock> BRDSyncerLockSlot::lockWhenSyncDue(
    const TLYClockRef& clock, FetchReasonFunction fetchReason,
    FetchReason::Type* reason, platform::ErrorPtr* error) {
  // This cheap check before locking means a run with nothing due never waits on the lock.
  if (fetchReason(error) == FetchReason::UNSPECIFIED) return nullptr;
  std::optional<std::string> lockFile = BRDURL::syncerLockFile(error);
  if (!lockFile.has_value()) return nullptr;
  auto lock = std::make_shared<BRDBreakableLock>(*lockFile, clock);
  set(lock);
  // If locking fails, the slot is cleared, so it never keeps a lock that was not taken.
  if (!lock->lockWithError(error)) {
    set(nullptr);
    return nullptr;
  }
  *reason = fetchReason(error);
  // When nothing is due after the wait, release unlocks the lock and clears the slot.
  if (*reason == FetchReason::UNSPECIFIED) {
    release(lock);
    return nullptr;
  }
  return lock;
}

void BRDSyncerLockSlot::release(const std::shared_ptr<BRDBreakableLock>& lock) {
  lock->unlock();
  set(nullptr);
}

bool BRDSyncerLockSlot::hasLostLock() {
  absl::MutexLock guard(&mu_);
  // An empty slot reports false, so no caller outside a run is told the lock is lost.
  return lock_ != nullptr && !lock_->haveLock();
}

void BRDSyncerLockSlot::set(std::shared_ptr<BRDBreakableLock> lock) {
  absl::MutexLock guard(&mu_);
  lock_ = std::move(lock);
}
