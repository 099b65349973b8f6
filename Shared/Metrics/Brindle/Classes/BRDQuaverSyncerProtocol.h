#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCERPROTOCOL_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCERPROTOCOL_H_

#include <memory>

#include "Shared/Metrics/Brindle/brindle_log_event.pb.h"
#include "absl/functional/any_invocable.h"
#include "platform/foundation/error.h"

class BRDBrindleSyncAfterConfiguration;

using BRDQuaverSyncInfo = experiments::brindle::logging::QuaverSyncInfo;
using BRDQuaverSingleSync = experiments::brindle::logging::QuaverSingleSync;
using BRDPeriodicTaskInfo = experiments::brindle::logging::PeriodicTaskInfo;

// What a sync run reports, exactly once: whether anything was tried (no when
// no sync was due or the lock could not be had), the error, whether the run
// stopped before its results were recorded (so the sync metadata is as it
// was), the run's sync info and its periodic task info (either may be null).
using BRDQuaverSyncCallback = absl::AnyInvocable<void(
    bool attempted, platform::ErrorPtr error, bool aborted,
    std::shared_ptr<BRDQuaverSyncInfo> syncInfo,
    std::shared_ptr<BRDPeriodicTaskInfo> periodicTaskInfo)>;

// One sync of the flag store with the configuration-sync endpoint. A syncer
// serves one run.
class BRDQuaverSyncerProtocol {
 public:
  virtual ~BRDQuaverSyncerProtocol() = default;
  virtual void syncWithCallback(BRDQuaverSyncCallback callback) = 0;
  virtual bool isInternalQuaverSyncer() const = 0;
  virtual std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
  syncAfterConfiguration() const = 0;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCERPROTOCOL_H_
