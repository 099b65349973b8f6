#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLE_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLE_H_

// The experiment-flag library, above the values a log event carries
// (Values/): the flag store as its users see it (BRDBrindle below), with its
// implementation in FlatFile/ (BRDFlatFileBrindle.h); configurations and
// snapshots (BRDBrindleConfiguration.h, BRDBrindleFlagsSnapshot.h); the flag
// readers and definitions (BRDBrindleFlags.h); the flag-library logger, which
// logs through the client-log core (BRDBrindleLogger.h); and the
// configuration syncers (BRDQuaverSyncer.h, BRDInternalQuaverSyncer.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAccountID.h"
#include "platform/foundation/error.h"

class BRDBrindle;

using BRDErrorCallback = std::function<void(platform::ErrorPtr error)>;
using BRDSyncCallback =
    std::function<void(bool attempted, platform::ErrorPtr error)>;
using BRDExperimentTokensCallback =
    std::function<void(std::shared_ptr<const BRDBrindleExperimentTokens>,
                       platform::ErrorPtr error)>;
using BRDConfigurationCallback = std::function<void(
    std::shared_ptr<const BRDBrindleConfiguration>, platform::ErrorPtr error)>;

// Told of every commit of a store, on the store's completion queue. Held
// weakly by the store.
class BRDCommitObserver {
 public:
  virtual ~BRDCommitObserver() = default;
  virtual void didCommitWithBrindle(
      BRDBrindle& brindle, const std::string& packageName,
      std::shared_ptr<const BRDBrindleConfiguration> configuration) = 0;
};

// The flag store as its users see it (the readers, the client-log library):
// asynchronous operations whose callbacks arrive on the store's own queue,
// never on the caller's thread. Also the library's entry point: the shared
// store and its default directory.
class BRDBrindle {
 public:
  virtual ~BRDBrindle() = default;

  // The process-wide flat-file store.
  static std::shared_ptr<BRDBrindle> sharedInstance();
  // Before sharedInstance: the folder under which the shared files live.
  static void setDefaultDirectory(std::optional<std::string> directory);
  static void useLocalCachesDirectory();

  virtual void syncExperimentsWithServer(
      std::shared_ptr<BRDBrindleAccountService> server,
      BRDSyncCallback callback) = 0;
  virtual void registerPackage(const std::string& packageName, int64_t version,
                               const std::vector<int64_t>& logSources,
                               std::optional<std::string> params,
                               BRDErrorCallback callback) = 0;
  virtual void registerPackage(const std::string& packageName,
                               const std::vector<int64_t>& logSources,
                               std::optional<std::string> params,
                               BRDErrorCallback callback) = 0;
  virtual void registerPackage(const std::string& packageName, int64_t version,
                               const std::vector<int64_t>& logSources,
                               std::optional<std::string> params,
                               std::optional<std::string> quaverInfo,
                               BRDErrorCallback callback) = 0;
  // An absent or empty account is the logged-out user.
  virtual void commitConfiguration(const std::string& packageName,
                                   std::optional<std::string> user,
                                   BRDConfigurationCallback committer) = 0;
  virtual void experimentTokens(int64_t logSource, VSPAccountIDRef accountID,
                                BRDExperimentTokensCallback callback) = 0;
  virtual void experimentTokensForCurrentBundleWithCallback(
      BRDExperimentTokensCallback callback) = 0;
  // For multi-commit packages.
  virtual void committedConfiguration(const std::string& packageName,
                                      std::optional<std::string> user,
                                      BRDConfigurationCallback callback) = 0;
  // For single-commit packages.
  virtual void committedConfiguration(const std::string& packageName,
                                      BRDConfigurationCallback callback) = 0;
  virtual void setExternalExperimentIDs(const std::vector<int64_t>& ids,
                                        const std::string& moduleNamespace,
                                        int64_t logSource,
                                        BRDErrorCallback callback) = 0;
  virtual void addCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) = 0;
  virtual void removeCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) = 0;
  virtual bool debugForceSyncs() const = 0;
  virtual void setDebugForceSyncs(bool value) = 0;
  virtual std::optional<std::string> overrideServerURL() const = 0;
  virtual void setOverrideServerURL(std::optional<std::string> url) = 0;
  virtual void clearExperimentsSnapshotForPackageName(
      const std::string& packageName) = 0;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLE_H_
