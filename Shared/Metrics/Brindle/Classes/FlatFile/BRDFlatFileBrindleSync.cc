// Sync scheduling and the store's own package.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDInternalBrindleFlags.h"
#include "Shared/Metrics/Brindle/Classes/BRDInternalQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "absl/strings/match.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"

namespace {

using experiments::brindle::logging::ApplicationInfo;

// Each name labels the work it is dispatched with, and sizeof minus one passes its length without
// the terminating null.
constexpr char kSyncName[] =
    "-[BRDFlatFileBrindle syncExperimentsWithServerInternal:"
    "syncAfterConfiguration:callback:]_block_invoke";
constexpr char kNextName[] = "-[BRDFlatFileBrindle syncNextSyncTask]";
constexpr char kEndName[] =
    "-[BRDFlatFileBrindle syncNextSyncTask]_block_invoke";

// A string that forms a URL: a scheme followed by "://" and something more.
bool FormsURL(const std::string& text) {
  const size_t scheme = text.find("://");
  return scheme != std::string::npos && scheme > 0 && scheme + 3 < text.size();
}

}  // namespace

// Same as the overload below, with no sync-after configuration.
void BRDFlatFileBrindle::syncExperimentsWithServer(
    std::shared_ptr<BRDBrindleAccountService> server,
    BRDSyncCallback callback) {
  syncExperimentsWithServer(std::move(server), nullptr, std::move(callback));
}

void BRDFlatFileBrindle::syncExperimentsWithServer(
    std::shared_ptr<BRDBrindleAccountService> server,
    std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
        syncAfterConfiguration,
    BRDSyncCallback callback) {
  // Registers the store's own package on the first call only (see registerBrindle). It passes no
  // block, so nothing here waits for that registration before queuing the syncs.
  registerBrindle(nullptr);
  // A string that forms no URL counts as no override.
  const std::string overrideText = override_server_url_.value_or("");
  // allowHTTP is true exactly when an override is passed on. Both syncers therefore get either an
  // override with the flag set or no override with the flag clear.
  const bool allowHTTP = FormsURL(overrideText);
  const std::optional<std::string> overrideURL =
      allowHTTP ? std::make_optional(overrideText) : std::nullopt;

  // Each request builds two tasks: the internal syncer's, with no callback, and the regular
  // syncer's, which carries the caller's callback. The internal task is queued first, so within a
  // request it runs first.
  auto internal = std::make_shared<BRDSyncTask>(
      makeInternalSyncer(overrideURL, allowHTTP), nullptr);
  std::vector<BRDBrindleAccountRef> accounts;
  // With no account service, the regular syncer gets an empty account list.
  if (server != nullptr) accounts = server->BRDAccounts();
  BRDSyncCallback done;
  // done stays empty when no callback is given, and syncNextSyncTask skips an empty task callback.
  if (callback) {
    // The reference is weak: if the store is gone when the sync answers, the caller's callback is
    // dropped rather than run.
    std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
    done = [weak, callback = std::move(callback)](bool attempted,
                                                  platform::ErrorPtr error) {
      std::shared_ptr<BRDFlatFileBrindle> self = weak.lock();
      if (self == nullptr) return;
      // The caller is answered on the completion queue, whichever queue the syncer answered on.
      _chn_dispatch_async_named_cstr(
          kEndName, sizeof(kEndName) - 1, self->completion_queue_,
          [callback, attempted, error] { callback(attempted, error); });
    };
  }
  auto regular = std::make_shared<BRDSyncTask>(
      makeSyncer(std::move(accounts), overrideURL, allowHTTP,
                 std::move(syncAfterConfiguration)),
      std::move(done));

  // Held strongly so the store lives until both tasks are queued on the work queue.
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kSyncName, sizeof(kSyncName) - 1, work_queue_,
      [self, internal = std::move(internal), regular = std::move(regular)] {
        self->on_work_queue_.AssertOnQueue();
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName("FlatFile-Sync");
        }
        // Only a queue that was empty starts a run. Otherwise a task is in flight, and its end
        // starts the next one through syncTaskEnded; starting here as well would run two syncers
        // at once.
        const bool idle = self->pending_sync_tasks_.empty();
        self->pending_sync_tasks_.push_back(internal);
        self->pending_sync_tasks_.push_back(regular);
        if (idle) self->syncNextSyncTask();
      });
}

// ScriptedSyncStore in the tests overrides this and makeSyncer. For each request this one is
// called first, on the requesting thread.
std::shared_ptr<BRDQuaverSyncerProtocol> BRDFlatFileBrindle::makeInternalSyncer(
    std::optional<std::string> overrideServerURL, bool allowHTTP) {
  return BRDInternalQuaverSyncer::initWithOverrideServerURL(
      std::move(overrideServerURL), allowHTTP, clock_, pseudonymous_id_store_,
      debug_force_syncs_, work_queue_, sessionFetcherService());
}

std::shared_ptr<BRDQuaverSyncerProtocol> BRDFlatFileBrindle::makeSyncer(
    std::vector<BRDBrindleAccountRef> accounts,
    std::optional<std::string> overrideServerURL, bool allowHTTP,
    std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
        syncAfterConfiguration) {
  return BRDQuaverSyncer::initWithAccounts(
      std::move(accounts), std::move(overrideServerURL), allowHTTP, clock_,
      pseudonymous_id_store_, std::move(syncAfterConfiguration),
      debug_force_syncs_, flags_, work_queue_, sessionFetcherService());
}

// Runs only the front task, and the task stays on the queue while it runs. syncTaskEnded removes
// it on the work queue once its syncer answers. An empty queue ends the chain, and the next
// request restarts it.
void BRDFlatFileBrindle::syncNextSyncTask() {
  if (pending_sync_tasks_.empty()) return;
  std::shared_ptr<BRDSyncTask> task = pending_sync_tasks_.front();
  const int64_t start = clock_->currentTimeMilliseconds();
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  task->syncer()->syncWithCallback(
      [self, task, start](
          bool attempted, platform::ErrorPtr error, bool aborted,
          std::shared_ptr<BRDQuaverSyncInfo> syncInfo,
          std::shared_ptr<BRDPeriodicTaskInfo> periodicTaskInfo) {
        // The latency spans from the syncWithCallback call to this answer, in milliseconds, and is
        // cut to 32 bits for the sync info.
        const int64_t latency = self->clock_->currentTimeMilliseconds() - start;
        if (syncInfo != nullptr) {
          syncInfo->set_sync_latency_ms(static_cast<int32_t>(latency));
        }
        // Counters are kept for regular syncs only, so each request counts exactly one outcome.
        const bool internal = task->syncer()->isInternalQuaverSyncer();
        if (!internal && self->logger_ != nullptr) {
          // The first case that holds wins: not attempted, then aborted, then error, then success.
          // An aborted attempt that also carries an error counts as aborted, and an unattempted
          // one counts as NoAttempt even when an error comes with it.
          const char* outcome = !attempted         ? "FlatFile-Sync-NoAttempt"
                                : aborted          ? "FlatFile-Sync-Aborted"
                                : error != nullptr ? "FlatFile-Sync-Error"
                                                   : "FlatFile-Sync-Success";
          self->logger_->increaseCounterWithName(outcome, latency, 1);
        }
        // Read on the answering thread, so the event block needs only this configuration and not
        // the task.
        std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter =
            task->syncer()->syncAfterConfiguration();
        _chn_dispatch_async_named_cstr(
            kEndName, sizeof(kEndName) - 1, self->completion_queue_,
            [self, syncAfter, error, syncInfo, periodicTaskInfo] {
              // Every task, internal or regular, logs one sync event. The requested serving
              // version is set only when the request carried a sync-after configuration.
              ApplicationInfo info;
              if (syncAfter != nullptr) {
                info.set_requested_serving_version(syncAfter->servingVersion());
              }
              auto event = brindleLogEventWithApplicationInfo(&info, error);
              if (syncInfo != nullptr)
                *event->mutable_quaver_sync_info() = *syncInfo;
              if (periodicTaskInfo != nullptr) {
                *event->mutable_periodic_task_info() = *periodicTaskInfo;
              }
              self->LogEvent(std::move(event), kEventSync);
            });
        // Runs on the answering thread. For a regular task it only queues the caller's callback on
        // the completion queue; an internal task has no callback.
        if (task->callback()) task->callback()(attempted, error);
        // A syncer may answer on any queue (the regular one answers a failure
        // before its request on the queue its account tokens came on): the
        // queue of tasks is the work queue's alone.
        _chn_dispatch_async_named_cstr(kNextName, sizeof(kNextName) - 1,
                                       self->work_queue_, [self, task] {
                                         self->on_work_queue_.AssertOnQueue();
                                         self->syncTaskEnded(task);
                                       });
      });
}

// Pops the task only while it is still at the front, so a call for a task that is no longer first
// leaves the queue alone. Either way, whatever is now at the front is started.
void BRDFlatFileBrindle::syncTaskEnded(
    const std::shared_ptr<BRDSyncTask>& task) {
  if (!pending_sync_tasks_.empty() && pending_sync_tasks_.front() == task) {
    pending_sync_tasks_.pop_front();
  }
  syncNextSyncTask();
}

// mu_ makes concurrent syncs register the own package once. The flag is set before the
// registration answers and stays set until resetRegisterBrindle.
void BRDFlatFileBrindle::registerBrindle(std::function<void()> block) {
  base::MutexLock lock(mu_);
  if (brindle_registered_) return;
  brindle_registered_ = true;
  std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
  // The own package is registered with version 1 and the log source list {69}. On success it is
  // then committed, and block runs after that commit.
  registerPackage(
      BRDBrindleUtil::brd_brindlePackageName(), 1, {69}, std::nullopt,
      [weak, block](platform::ErrorPtr error) {
        // On an error the package is not committed, but block still runs so a caller waiting on it
        // is answered.
        if (error != nullptr) {
          static constexpr int kTypes[] = {VSPLogParameterTypeObject};
          VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__,
                         BRDStandardVSPLogMetadata(), 1, kTypes,
                         "Error encountered while registering internal Brindle "
                         "package: %@",
                         error);
          if (block) block();
          return;
        }
        // If the store is gone by then, no commit happens and block never runs.
        if (std::shared_ptr<BRDFlatFileBrindle> self = weak.lock()) {
          self->commitBrindleConfiguration(block);
        }
      });
}

// Only when flags_ is a BRDInternalBrindleFlags do two extra steps happen: prepareForCommit runs
// before the commit is queued, and updateWithConfiguration later receives the commit's result or
// error. Other flag objects take part in neither.
void BRDFlatFileBrindle::commitBrindleConfiguration(
    std::function<void()> block) {
  std::shared_ptr<BRDInternalBrindleFlags> internal =
      std::dynamic_pointer_cast<BRDInternalBrindleFlags>(flags_);
  if (internal != nullptr) internal->prepareForCommit();
  // Commits the own package with an empty user string.
  commitConfiguration(
      BRDBrindleUtil::brd_brindlePackageName(), std::string(),
      [internal, block](
          std::shared_ptr<const BRDBrindleConfiguration> configuration,
          platform::ErrorPtr error) {
        if (internal != nullptr) {
          internal->updateWithConfiguration(std::move(configuration),
                                            std::move(error));
        }
        if (block) block();
      });
}

// Only clears the flag, so the next sync registers the own package again. Nothing already
// registered is undone.
void BRDFlatFileBrindle::resetRegisterBrindle() {
  base::MutexLock lock(mu_);
  brindle_registered_ = false;
}
