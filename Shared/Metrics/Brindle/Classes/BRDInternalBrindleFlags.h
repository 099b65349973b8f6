#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALBRINDLEFLAGS_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALBRINDLEFLAGS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/BRDSnapshotReads.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"

// The reader of the flag library's own package, which is committed for the
// logged-out user only. It loads the committed configuration once, on its own
// serial queue "BRDInternalBrindleFlags" straight from the stored snapshot, so
// it never waits on the store's queues; every read waits until that first
// load has ended and then answers from an immutable snapshot, replaced whole
// by the store after each commit of the package. A failed load ends with the
// empty snapshot, so reads answer their defaults.
//
// Lives in a std::shared_ptr; thread-safe.
class BRDInternalBrindleFlags
    : public BRDSnapshotReads<BRDInternalBrindleFlagsProtocol>,
      public std::enable_shared_from_this<BRDInternalBrindleFlags> {
 public:
  using ConfigurationCompletion = std::function<void(
      std::shared_ptr<const BRDBrindleConfiguration>, platform::ErrorPtr)>;

  // initWithStartLoading: the empty snapshot; the load starts when asked.
  static std::shared_ptr<BRDInternalBrindleFlags> initWithStartLoading(
      bool startLoading);
  // init: loading started.
  static std::shared_ptr<BRDInternalBrindleFlags> init();
  // initWithEmptySnapshot: loaded at once with the empty snapshot; nothing is
  // read from disk.
  static std::shared_ptr<BRDInternalBrindleFlags> initWithEmptySnapshot();
  // The process-wide instance, made with init() on first use.
  static std::shared_ptr<BRDInternalBrindleFlags> sharedInstance();
  // Makes a new process-wide instance (which starts its own load) and returns
  // it; holders of the old one keep it.
  static std::shared_ptr<BRDInternalBrindleFlags> resetSharedInstance();

  // --- Reads: each waits for the first load (the typed reads come from
  // BRDSnapshotReads, through snapshot()).
  std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot() override;
  // The package: the library's own, namespaced by the main application.
  std::string packageName() override { return package_name_; }

  // --- Loading and updating.
  // Starts the load, once per instance.
  void startLoading() override;
  // Starts the load if needed and blocks until it has ended.
  void waitForConfigsToLoad();
  // Marks the load as ended and wakes every waiting reader.
  void configsFinishedLoading();
  // Reads the committed configuration of the package on the work queue and
  // calls `completion` there with it, or with the error.
  void committedConfiguration(ConfigurationCompletion completion);
  // From a configuration: a new snapshot of its flags, server token, tokens
  // and version, for the logged-out user. From an error: the library's -2 and
  // -3 give the empty snapshot, any other error keeps the snapshot.
  void updateWithConfiguration(
      std::shared_ptr<const BRDBrindleConfiguration> configuration,
      platform::ErrorPtr error);
  // What the store calls before it commits the package: waitForConfigsToLoad.
  void prepareForCommit();

  bool configsLoaded() const;
  bool startedLoading() const { return started_loading_.load(); }

  BRDInternalBrindleFlags();

 private:
  std::shared_ptr<const BRDBrindleFlagsSnapshot> EmptySnapshot() const;
  void FinishLoad(std::shared_ptr<const BRDBrindleConfiguration> configuration,
                  platform::ErrorPtr error);
  void SetSnapshot(std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot);

  const std::shared_ptr<platform::Queue> work_queue_;
  const std::string package_name_;
  std::atomic<bool> started_loading_{false};
  // The instance lock: taken to start the load.
  absl::Mutex mu_;
  mutable absl::Mutex loaded_mu_;
  absl::CondVar loaded_cv_;
  bool configs_loaded_ ABSL_GUARDED_BY(loaded_mu_) = false;
  mutable absl::Mutex snapshot_mu_;
  std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot_
      ABSL_GUARDED_BY(snapshot_mu_);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALBRINDLEFLAGS_H_
