#ifndef TESTING_BRINDLE_SYNC_RUN_H_
#define TESTING_BRINDLE_SYNC_RUN_H_

#include <functional>
#include <memory>

#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncerProtocol.h"
#include "platform/foundation/error.h"

namespace vt_testing {

// What a syncer's run called back with.
struct SyncOutcome {
  bool attempted = false;
  platform::ErrorPtr error;
  bool aborted = false;
  std::shared_ptr<BRDQuaverSyncInfo> info;
  std::shared_ptr<BRDPeriodicTaskInfo> task;
};

// Runs `syncer` once and returns what its first callback said. Waits for that
// callback (30 s, a safety net for a hung test: an empty outcome and a test
// failure), then calls `drain`, which lets whatever the run still has queued
// have its chance to call back again, and expects exactly one callback.
SyncOutcome RunSyncOnce(BRDQuaverSyncerProtocol& syncer,
                        const std::function<void()>& drain);

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_SYNC_RUN_H_
