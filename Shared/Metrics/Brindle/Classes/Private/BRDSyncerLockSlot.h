#ifndef SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCERLOCKSLOT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCERLOCKSLOT_H_

#include <memory>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/error.h"

// A syncer's hold on the cross-process syncer lock. The lock is present only
// while a run holds it; the run's later steps ask hasLostLock before each
// write, so a run whose lock another process broke stops writing.
class BRDSyncerLockSlot {
 public:
  using FetchReasonFunction =
      absl::FunctionRef<experiments::quaver::FetchReason::Type(
          platform::ErrorPtr*)>;

  // Takes the syncer lock when fetchReason says a sync is due, then asks
  // fetchReason again: another process may have synced while this one waited
  // for the lock. Returns the held lock with *reason set; nullptr, holding
  // nothing and with *error as the failing step left it, when no sync is due
  // or the lock cannot be taken.
  std::shared_ptr<BRDBreakableLock> lockWhenSyncDue(
      const TLYClockRef& clock, FetchReasonFunction fetchReason,
      experiments::quaver::FetchReason::Type* reason,
      platform::ErrorPtr* error);

  // Gives the lock a run took back and forgets it.
  void release(const std::shared_ptr<BRDBreakableLock>& lock);

  // Whether the slot has a lock that it no longer holds.
  bool hasLostLock();

 private:
  void set(std::shared_ptr<BRDBreakableLock> lock);

  absl::Mutex mu_;
  std::shared_ptr<BRDBreakableLock> lock_ ABSL_GUARDED_BY(mu_);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDSYNCERLOCKSLOT_H_
