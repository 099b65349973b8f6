#ifndef SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDFLATFILEBRINDLE_H_
#define SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDFLATFILEBRINDLE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleLogger.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncerProtocol.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "Shared/Metrics/Brindle/brindle_log_event.pb.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/error.h"
#include "platform/http/session_fetcher.h"

// One queued sync: a syncer and what to call when it has ended.
class BRDSyncTask {
 public:
  // initWithSyncer:callback:
  BRDSyncTask(std::shared_ptr<BRDQuaverSyncerProtocol> syncer,
              BRDSyncCallback callback)
      : syncer_(std::move(syncer)), callback_(std::move(callback)) {}
  const std::shared_ptr<BRDQuaverSyncerProtocol>& syncer() const {
    return syncer_;
  }
  const BRDSyncCallback& callback() const { return callback_; }

 private:
  const std::shared_ptr<BRDQuaverSyncerProtocol> syncer_;
  const BRDSyncCallback callback_;
};

// When the cross-token folder last changed, and when that was read.
struct BRDCachedModTimeData {
  base::Mutex mu;
  int64_t lastModTime ABSL_GUARDED_BY(mu) = 0;
  int64_t lastTimeModTimeWasUpdated ABSL_GUARDED_BY(mu) = 0;
};

// The flag store: per registered configuration package its registration, the
// uncommitted snapshots a sync writes per account, the committed snapshots the
// host accepted, cross-package experiment tokens and the log-source mapping,
// all files of the store's layout. Every file operation runs on one serial
// work queue; every result is delivered on the concurrent completion queue
// "BRDFlatFileBrindleCompletion" (a commit whose local write fails calls its
// committer on the work queue). Operations are counted, and logged as
// operation events, through the flag-library logger.
//
// Lives in a std::shared_ptr (made by Create); any thread may call it.
class BRDFlatFileBrindle
    : public BRDBrindle,
      public VSPPseudonymousIDObserver,
      public std::enable_shared_from_this<BRDFlatFileBrindle> {
 public:
  using SessionFetcherServiceProvider =
      std::function<std::shared_ptr<platform::SessionFetcherService>()>;

  // The smallest 64-bit value: no token cache is valid.
  static constexpr int64_t kNoCacheTime = std::numeric_limits<int64_t>::min();

  // Operation event codes.
  enum EventCode : int32_t {
    kEventRegularRegister = 1,
    kEventUnregister = 3,
    kEventCommitConfig = 5,
    kEventGetCommittedConfiguration = 12,
    kEventSync = 28,
    kEventPeekConfig = 29,
    kEventSetExternalExperimentIds = 30,
    kEventSetAppSpecificProperties = 32,
  };

  // initWithClock:pseudonymousIDStore:logger:flags:
  // sessionFetcherServiceProvider:workQueue: registers the store as an
  // observer of the pseudonymous-id store.
  static std::shared_ptr<BRDFlatFileBrindle> initWithClock(
      TLYClockRef clock,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
      std::shared_ptr<BRDBrindleLogger> logger,
      std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
      SessionFetcherServiceProvider sessionFetcherServiceProvider,
      std::shared_ptr<platform::Queue> workQueue);
  // init: the system clock, the shared pseudonymous-id store and internal
  // flags, a logger over them, the registry's decorated fetcher service or a
  // plain one, and a new serial queue "BRDFlatFileBrindle".
  static std::shared_ptr<BRDFlatFileBrindle> init();
  // The process-wide store, made with init() at the first call.
  static std::shared_ptr<BRDFlatFileBrindle> sharedInstance();
  // Sets the default folder of the shared files; a programming error once the
  // shared instance exists (the folder is set all the same).
  static void setDefaultDirectory(std::optional<std::string> directory);
  // Once per process: "<caches>/BRDBrindle" becomes the default folder.
  static void useLocalCachesDirectory();

  // --- Registration and removal.
  void registerPackage(const std::string& packageName, int64_t version,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       std::optional<std::string> quaverInfo,
                       BRDErrorCallback callback) override;
  void registerPackage(const std::string& packageName, int64_t version,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       BRDErrorCallback callback) override;
  void registerPackage(const std::string& packageName,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       BRDErrorCallback callback) override;
  void unregisterPackage(const std::string& packageName,
                         BRDErrorCallback callback);
  // On the caller's thread: whether the registration file exists. `error` is
  // set only when its path cannot be formed.
  bool packageRegistered(const std::string& packageName,
                         platform::ErrorPtr* error);
  void setRuntimeASPForPackage(const std::string& packageName,
                               std::optional<std::string> runtimeASP,
                               BRDErrorCallback callback);
  void clearRuntimeASPForPackage(const std::string& packageName,
                                 BRDErrorCallback callback);

  // --- Commit, peek and committed configurations. An absent or empty account
  // is the logged-out user.
  void commitConfiguration(const std::string& packageName,
                           std::optional<std::string> user,
                           BRDConfigurationCallback committer) override;
  void peekConfiguration(const std::string& packageName,
                         std::optional<std::string> user,
                         BRDConfigurationCallback callback);
  // For multi-commit packages.
  void committedConfiguration(const std::string& packageName,
                              std::optional<std::string> user,
                              BRDConfigurationCallback callback) override;
  // For single-commit packages.
  void committedConfiguration(const std::string& packageName,
                              BRDConfigurationCallback callback) override;
  void committedConfigurationForPackage(const std::string& packageName,
                                        std::optional<std::string> user,
                                        BRDConfigurationCallback callback);
  void addCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) override;
  void removeCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) override;
  // Drops every stored snapshot and cross token of the package; keeps its
  // registration and log sources.
  void clearExperimentsSnapshotForPackageName(
      const std::string& packageName) override;

  // --- Experiment tokens. Results for a log source and account are cached
  // while the shared cross-token folder is unchanged (its status is read at
  // most every 10 s); no operation event is logged.
  void experimentTokens(int64_t logSource, VSPAccountIDRef accountID,
                        BRDExperimentTokensCallback callback) override;
  void experimentTokensForCurrentBundleWithCallback(
      BRDExperimentTokensCallback callback) override;
  // Replaces the ids of the namespace for the log source.
  void setExternalExperimentIDs(const std::vector<int64_t>& ids,
                                const std::string& moduleNamespace,
                                int64_t logSource,
                                BRDErrorCallback callback) override;
  // addCrossTokens:fromURL:
  static void addCrossTokens(BRDBrindleCrossTokens& crossTokens,
                             const std::string& path);
  int64_t crossDirectoryModificationTimeMilliseconds();

  // --- Syncs. Each request queues the internal sync of the library's own
  // package, then the sync of the host's packages for the service's
  // accounts; queued syncs run one after another on the work queue. The
  // first request of a process registers and commits the own package first.
  void syncExperimentsWithServer(
      std::shared_ptr<BRDBrindleAccountService> server,
      BRDSyncCallback callback) override;
  void syncExperimentsWithServer(
      std::shared_ptr<BRDBrindleAccountService> server,
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
          syncAfterConfiguration,
      BRDSyncCallback callback);
  // The own package: registered once per process (until reset), then
  // committed for the logged-out user into the internal flags.
  void registerBrindle(std::function<void()> block);
  void commitBrindleConfiguration(std::function<void()> block);
  void resetRegisterBrindle();

  // --- Properties.
  bool debugForceSyncs() const override { return debug_force_syncs_; }
  void setDebugForceSyncs(bool value) override { debug_force_syncs_ = value; }
  std::optional<std::string> overrideServerURL() const override {
    return override_server_url_;
  }
  void setOverrideServerURL(std::optional<std::string> url) override {
    override_server_url_ = std::move(url);
  }
  // Made on first use by the provider; calls back on the work queue.
  std::shared_ptr<platform::SessionFetcherService> sessionFetcherService();

  // --- Operation events.
  void logOperationWithPackageName(
      const std::optional<std::string>& packageName,
      const std::optional<std::string>& user,
      const std::vector<int64_t>& logSources, const platform::ErrorPtr& error,
      int64_t duration, int32_t eventCode);
  static experiments::brindle::logging::ApplicationInfo
  applicationInfoWithPackageName(const std::optional<std::string>& packageName,
                                 const std::optional<std::string>& user,
                                 const std::vector<int64_t>& logSources,
                                 int64_t duration);
  static std::shared_ptr<experiments::brindle::logging::BrindleLogEvent>
  brindleLogEventWithApplicationInfo(
      const experiments::brindle::logging::ApplicationInfo* applicationInfo,
      const platform::ErrorPtr& error);
  static experiments::brindle::logging::BrindleApiErrorInfo brindleApiErrorInfo(
      const platform::ErrorPtr& error);

  // VSPPseudonymousIDObserver.
  void pseudonymousIDDidReset(VSPPseudonymousIDStore& store) override;

  // --- The token cache; any thread.
  std::shared_ptr<const BRDBrindleExperimentTokens> cachedTokensForKey(
      const std::string& key, int64_t modificationTimeMilliseconds);
  void setCachedTokens(std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
                       const std::string& cacheKey,
                       int64_t modificationTimeMilliseconds);
  void invalidateTokenCache();

  // --- Work-queue routines.
  std::optional<experiments::brindle::ios::LogSourceMapping>
  readLogSourceMappingWithError(platform::ErrorPtr* error);
  bool removeUncommittedSnapshotsForPackage(const std::string& packageName,
                                            platform::ErrorPtr* error);
  bool removeCommittedSnapshotsForPackage(const std::string& packageName,
                                          platform::ErrorPtr* error);
  bool removeCommittedCrossTokensForPackage(const std::string& packageName,
                                            platform::ErrorPtr* error);

  const std::shared_ptr<platform::Queue>& workQueue() const {
    return work_queue_;
  }
  const std::shared_ptr<platform::Queue>& completionQueue() const {
    return completion_queue_;
  }
  const std::shared_ptr<BRDBrindleLogger>& logger() const { return logger_; }
  const TLYClockRef& clock() const { return clock_; }

  BRDFlatFileBrindle(
      TLYClockRef clock,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
      std::shared_ptr<BRDBrindleLogger> logger,
      std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
      SessionFetcherServiceProvider sessionFetcherServiceProvider,
      std::shared_ptr<platform::Queue> workQueue);

 protected:
  // The syncers of one request; a test may replace them.
  virtual std::shared_ptr<BRDQuaverSyncerProtocol> makeInternalSyncer(
      std::optional<std::string> overrideServerURL, bool allowHTTP);
  virtual std::shared_ptr<BRDQuaverSyncerProtocol> makeSyncer(
      std::vector<BRDBrindleAccountRef> accounts,
      std::optional<std::string> overrideServerURL, bool allowHTTP,
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
          syncAfterConfiguration);

 private:
  // Work queue: gathers the tokens of a log source (cache checked again).
  void ExperimentTokensOnWorkQueue(int64_t logSource,
                                   const VSPAccountIDRef& accountID,
                                   const std::string& key,
                                   const BRDExperimentTokensCallback& deliver);
  // Work queue: starts the first queued task.
  void syncNextSyncTask() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_work_queue_);
  // Work queue: drops `task`, which has ended, from the front and starts the
  // next one.
  void syncTaskEnded(const std::shared_ptr<BRDSyncTask>& task)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_work_queue_);
  // The work step of a commit; `committer` is called on the completion queue,
  // or at once on the work queue when the local write fails.
  void CommitOnWorkQueue(const std::string& packageName,
                         const std::optional<std::string>& user,
                         BRDConfigurationCallback committer);
  void WriteCrossTokens(
      const std::string& packageName,
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot,
      platform::ErrorPtr* remembered);
  void notifyCommitObserversForPackage(
      const std::string& packageName,
      std::shared_ptr<const BRDBrindleConfiguration> configuration);
  // Submits to the completion queue: the event, then the callback.
  BRDConfigurationCallback ConfigurationCompletion(
      int64_t start, std::string packageName, std::optional<std::string> user,
      int32_t eventCode, BRDConfigurationCallback callback);
  BRDErrorCallback ErrorCompletion(
      int64_t start, std::optional<std::string> packageName,
      std::optional<std::string> user, std::vector<int64_t> logSources,
      int32_t eventCode,
      std::function<void(experiments::brindle::logging::ApplicationInfo&)>
          amendInfo,
      BRDErrorCallback callback);
  void LogEvent(
      std::shared_ptr<experiments::brindle::logging::BrindleLogEvent> event,
      int32_t eventCode);

  const std::shared_ptr<platform::Queue> work_queue_;
  const platform::QueueChecker on_work_queue_{*work_queue_};
  const std::shared_ptr<platform::Queue> completion_queue_;
  // The front task is the one running.
  std::deque<std::shared_ptr<BRDSyncTask>> pending_sync_tasks_
      ABSL_GUARDED_BY(on_work_queue_);
  base::Mutex observers_mu_;
  std::vector<std::weak_ptr<BRDCommitObserver>> commit_observers_
      ABSL_GUARDED_BY(observers_mu_);
  base::Mutex token_cache_mu_;
  std::unordered_map<std::string,
                     std::shared_ptr<const BRDBrindleExperimentTokens>>
      token_cache_ ABSL_GUARDED_BY(token_cache_mu_);
  int64_t cache_time_ ABSL_GUARDED_BY(token_cache_mu_) = kNoCacheTime;
  const TLYClockRef clock_;
  const std::shared_ptr<VSPPseudonymousIDStore> pseudonymous_id_store_;
  const std::shared_ptr<BRDBrindleLogger> logger_;
  BRDCachedModTimeData cached_mod_time_data_;
  const std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags_;
  // The store object's lock: the fetcher service and the own package's flag.
  base::Mutex mu_;
  bool brindle_registered_ ABSL_GUARDED_BY(mu_) = false;
  const SessionFetcherServiceProvider session_fetcher_service_provider_;
  bool debug_force_syncs_ = false;
  std::optional<std::string> override_server_url_;
  std::shared_ptr<platform::SessionFetcherService> session_fetcher_service_
      ABSL_GUARDED_BY(mu_);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDFLATFILEBRINDLE_H_
