#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALQUAVERSYNCER_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALQUAVERSYNCER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncerProtocol.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncerLockSlot.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"
#include "platform/dispatch/queue.h"
#include "platform/http/session_fetcher.h"

// Syncs the flag library's own packages for the logged-out user only,
// without accounts or tokens, into its own sync metadata
// ("sync_metadata_internal"). The store queues one ahead of the main syncer
// on every sync request. A run whose fetch failed (any failure, not only
// being offline) is aborted and leaves the metadata alone, so the next
// request finds the packages still due.
class BRDInternalQuaverSyncer
    : public BRDQuaverSyncerProtocol,
      public std::enable_shared_from_this<BRDInternalQuaverSyncer> {
 public:
  // initWithOverrideServerURL:allowHTTP:clock:pseudonymousIDStore:
  // debugForceSyncs:callbackQueue:sessionFetcherService: the override URL,
  // allowHTTP, debugForceSyncs and the callback queue are kept but not
  // consulted.
  static std::shared_ptr<BRDInternalQuaverSyncer> initWithOverrideServerURL(
      std::optional<std::string> overrideServerURL, bool allowHTTP,
      TLYClockRef clock,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
      bool debugForceSyncs, std::shared_ptr<platform::Queue> callbackQueue,
      std::shared_ptr<platform::SessionFetcherService> sessionFetcherService);

  void syncWithCallback(BRDQuaverSyncCallback callback) override;
  bool isInternalQuaverSyncer() const override { return true; }
  std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
  syncAfterConfiguration() const override {
    return nullptr;
  }

  void setRequestTimeout(absl::Duration timeout) { requestTimeout_ = timeout; }

  // Only NewApplication, Periodic or 0.
  EXQFetchReason_Type fetchReason(platform::ErrorPtr* error);
  using RequestCallback = absl::AnyInvocable<void(
      platform::ErrorPtr error, bool aborted, BRDQuaverSingleSync singleSync)>;
  void syncHoldingLockWithSyncedScopes(
      std::shared_ptr<BRDScopeSet> syncedScopes,
      EXQFetchReason_Type fetchReason, RequestCallback callback);
  // The registrations of the files that belong to the library's own
  // packages.
  static std::vector<EBIRegistrationData> brindleRegistrationDataWithURLs(
      const std::vector<std::string>& urls, platform::ErrorPtr* error);
  EXQClientProperties createClientProperties(
      const BRDBrindleAccount& account) const;
  void processResponse(
      const EXQExperimentsAndConfigsResponse& response,
      const BRDBrindleAccount& account, BRDScopeSet& syncedScopes,
      const BRDPackagesByScope& requestedPackages,
      const platform::ErrorPtr& requestError,
      absl::AnyInvocable<void(platform::ErrorPtr, bool)> callback);
  static std::optional<EBISyncMetadata> syncMetadataWithError(
      platform::ErrorPtr* error);
  platform::ErrorPtr updateMetadataWithSyncedScopes(const BRDScopeSet& scopes);
  bool hasLostLock();

  const std::string& serverURL() const { return serverURL_; }

 private:
  BRDInternalQuaverSyncer() = default;
  int64_t nowSeconds() const;

  std::string serverURL_;
  std::optional<std::string> overrideServerURL_;
  bool allowHTTP_ = false;
  TLYClockRef clock_;
  std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore_;
  std::shared_ptr<platform::Queue> callbackQueue_;
  std::shared_ptr<platform::SessionFetcherService> sessionFetcherService_;
  BRDSyncerLockSlot lockSlot_;
  bool debugForceSyncs_ = false;
  absl::Duration requestTimeout_ = kBRDDefaultSyncRequestTimeout;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDINTERNALQUAVERSYNCER_H_
