#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGS_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"
#include "Shared/Metrics/Brindle/Classes/BRDSnapshotReads.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/error.h"

class BRDBrindleFlags;

// Told when a commit changed what a reader sees; held weakly.
class BRDBrindleFlagsListener {
 public:
  virtual ~BRDBrindleFlagsListener() = default;
  virtual void flagsDidChangeWithConfiguration(
      BRDBrindleFlags& flags,
      std::shared_ptr<const BRDBrindleConfiguration> configuration) = 0;
};

// A host's reader of one configuration package for one user. It loads the
// committed configuration once, answers typed reads from an immutable
// snapshot (replaced whole, atomically), makes every read wait until the
// first load has ended, commits the store's newest configuration on a user
// switch or `update`, and tells listeners when a commit changed the flags,
// the server token or the tokens. Listeners are called outside every lock,
// on the store's completion queue.
//
// Lives in a std::shared_ptr (made by the init functions); thread-safe. Reads
// block until the store has called back, so they may be made anywhere but on
// a queue the store needs to call back on.
class BRDBrindleFlags : public BRDSnapshotReads<BRDBrindleFlagsProtocol>,
                        public std::enable_shared_from_this<BRDBrindleFlags> {
 public:
  // initWithPackageName:userID:brindle:autoUpdate:startLoading:
  // (`autoUpdate` changes nothing).
  static std::shared_ptr<BRDBrindleFlags> initWithPackageName(
      std::string packageName, std::string userID,
      std::shared_ptr<BRDBrindle> brindle, bool autoUpdate, bool startLoading);
  static std::shared_ptr<BRDBrindleFlags> initWithPackageName(
      std::string packageName, std::string userID,
      std::shared_ptr<BRDBrindle> brindle, bool autoUpdate);
  // The shared store.
  static std::shared_ptr<BRDBrindleFlags> initWithPackageName(
      std::string packageName, std::string userID);
  static std::shared_ptr<BRDBrindleFlags> initWithPackageName(
      std::string packageName);

  // --- BRDBrindleFlagsProtocol: each waits for the first load (the typed
  // reads come from BRDSnapshotReads, through snapshot()).
  void startLoading() override;
  std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot() override;
  std::string packageName() override { return package_name_; }
  // Commits the store's newest configuration for the current user.
  void update() override;

  std::optional<std::string> userID();
  // Commits for another user, blocking until applied; the same user (by the
  // snapshot, without waiting for the load) does nothing.
  void setUserID(std::optional<std::string> userID);
  void commitConfigurationForUserID(const std::optional<std::string>& userID);
  void commitConfigurationForUserID(const std::optional<std::string>& userID,
                                    std::function<void()> completionCallback);
  void addListener(const std::shared_ptr<BRDBrindleFlagsListener>& listener);
  void removeListener(const std::shared_ptr<BRDBrindleFlagsListener>& listener);
  void callListeners(
      std::shared_ptr<const BRDBrindleConfiguration> configuration);
  // Applies a store result; whether the visible configuration changed.
  bool updateWithConfiguration(
      std::shared_ptr<const BRDBrindleConfiguration> configuration,
      const std::optional<std::string>& userID, platform::ErrorPtr error);
  void waitForConfigsToLoad();
  void configsFinishedLoading();

  const std::shared_ptr<BRDBrindle>& brindle() const { return brindle_; }
  bool configsLoaded() const;
  bool startedLoading() const { return started_loading_.load(); }

  BRDBrindleFlags(std::string packageName, std::string userID,
                  std::shared_ptr<BRDBrindle> brindle);

 private:
  std::shared_ptr<const BRDBrindleFlagsSnapshot> EmptySnapshot(
      const std::optional<std::string>& userID) const;
  std::shared_ptr<const BRDBrindleFlagsSnapshot> CurrentSnapshot() const {
    return atomic_snapshot_.load();
  }

  const std::string package_name_;
  const std::shared_ptr<BRDHermeticOverridesService>
      hermetic_overrides_service_;
  const std::shared_ptr<BRDBrindle> brindle_;
  const std::string starting_user_id_;
  std::atomic<bool> started_loading_{false};
  // Lets one caller start the load.
  base::Mutex start_mu_;
  mutable absl::Mutex loaded_mu_;
  absl::CondVar loaded_cv_;
  bool configs_loaded_ ABSL_GUARDED_BY(loaded_mu_) = false;
  base::Mutex listeners_mu_;
  std::vector<std::weak_ptr<BRDBrindleFlagsListener>> listeners_
      ABSL_GUARDED_BY(listeners_mu_);
  // Read and replaced whole.
  std::atomic<std::shared_ptr<const BRDBrindleFlagsSnapshot>> atomic_snapshot_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEFLAGS_H_
