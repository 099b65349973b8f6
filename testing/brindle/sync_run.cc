/*
 * Turns a sync run's callback into a future. The callback fulfils the promise only on its first
 * call and counts every call, and after the wait and the drain the count must be exactly one.
 */
#include "testing/brindle/sync_run.h"

#include <atomic>
#include <future>

#include "gtest/gtest.h"
#include "testing/await_future.h"

namespace vt_testing {

SyncOutcome RunSyncOnce(BRDQuaverSyncerProtocol& syncer,
                        const std::function<void()>& drain) {
  // Promise and counter are shared with the callback, so a late extra call still touches live
  // objects after this function returns.
  auto promise = std::make_shared<std::promise<SyncOutcome>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::future<SyncOutcome> future = promise->get_future();
  syncer.syncWithCallback(
      [promise, calls](bool attempted, platform::ErrorPtr error, bool aborted,
                       std::shared_ptr<BRDQuaverSyncInfo> info,
                       std::shared_ptr<BRDPeriodicTaskInfo> task) {
        // A second set_value would throw, so later calls only raise the counter that the check
        // below reports.
        if (++*calls == 1) {
          promise->set_value({attempted, error, aborted, info, task});
        }
      });
  SyncOutcome result =
      vt_testing::AwaitOrFail(future, "the run never called back");
  drain();
  EXPECT_EQ(calls->load(), 1);
  return result;
}

}  // namespace vt_testing
