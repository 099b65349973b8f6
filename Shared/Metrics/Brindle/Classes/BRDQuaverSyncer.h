#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCER_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncerProtocol.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncerLockSlot.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/container/flat_hash_map.h"
#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/http/session_fetcher.h"
#include "platform/http/url_request.h"

using EXQScope = experiments::quaver::Scope;
using EXQApplicationRequest = experiments::quaver::ApplicationRequest;
using EXQApplicationResponse = experiments::quaver::ApplicationResponse;
using EXQClientProperties = experiments::quaver::ClientProperties;
using EXQExperimentsAndConfigsRequest =
    experiments::quaver::ExperimentsAndConfigsRequest;
using EXQExperimentsAndConfigsResponse =
    experiments::quaver::ExperimentsAndConfigsResponse;
using EXQFetchReason_Type = experiments::quaver::FetchReason::Type;
using EBIPackageData = experiments::brindle::ios::PackageData;
using EBIRegistrationData = experiments::brindle::ios::RegistrationData;
using EBISyncMetadata = experiments::brindle::ios::SyncMetadata;
using EBIConfigurationSnapshot =
    experiments::brindle::ios::ConfigurationSnapshot;

// Most signed-in accounts requested in one run.
inline constexpr size_t kBRDMaxLoggedInAccountsToSync = 10;
// The token index of the logged-out account.
inline constexpr int32_t kBRDLoggedOutAccountAuthTokenIndex = -1;
// Minimum time between periodic syncs.
inline constexpr int64_t kBRDDefaultPollIntervalSeconds = 14400;
// Idle time after which a package counts as unused, and the minimum interval
// between syncs of an unused package; and whether registration infos are sent.
inline constexpr absl::string_view kBRDFlagUnusedPackageTimeout =
    "BrindleSyncThrottlingFeature__unused_package_timeout";
inline constexpr int64_t kBRDDefaultUnusedPackageTimeout = 7776000;
inline constexpr absl::string_view kBRDFlagUnusedPackageSyncFrequency =
    "BrindleSyncThrottlingFeature__unused_package_sync_frequency";
inline constexpr int64_t kBRDDefaultUnusedPackageSyncFrequency = 86400;
inline constexpr absl::string_view kBRDFlagPropagateIfEnabled =
    "BrindlePropagateIfFeature__enabled";
inline constexpr bool kBRDDefaultPropagateIfEnabled = true;
// The time limit of a sync request unless the syncer is given another: a
// server that never answers would otherwise hold the store's lock and stop
// every later sync.
inline constexpr absl::Duration kBRDDefaultSyncRequestTimeout =
    absl::Seconds(60);

// A set of scopes that compare by value.
class BRDScopeSet {
 public:
  // False when an equal scope is there already.
  bool insert(const EXQScope& scope);
  bool contains(const EXQScope& scope) const;
  size_t size() const { return scopes_.size(); }
  std::vector<EXQScope> scopes() const;

 private:
  std::map<std::string, EXQScope> scopes_;
};

// The requested packages of one account, by scope (compared by value), in
// the order they were added.
class BRDPackagesByScope {
 public:
  // Adds or replaces the entry of the package data's scope.
  void set(EBIPackageData packageData);
  // The entry of a scope equal to `scope`, or null.
  const EBIPackageData* find(const EXQScope& scope) const;
  bool erase(const EXQScope& scope);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<EBIPackageData>& values() const { return entries_; }

 private:
  std::vector<EBIPackageData> entries_;
};

// Per-run values of composition.
using BRDThrottlingCache = absl::flat_hash_map<std::string, bool>;
using BRDAccountToAuthToken = std::map<std::string, std::string>;
// Token index to the packages requested under it.
using BRDRequestedPackages = std::map<int32_t, BRDPackagesByScope>;

// Fetches the configurations of every registered package for every account
// of the device and the logged-out user in one request, and writes what comes
// back as uncommitted snapshots. The flag store makes one per sync request.
// Its log lines are error lines of the shared logger, and carry account ids,
// never tokens or header values.
class BRDQuaverSyncer : public BRDQuaverSyncerProtocol,
                        public std::enable_shared_from_this<BRDQuaverSyncer> {
 public:
  // initWithAccounts:overrideServerURL:allowHTTP:clock:pseudonymousIDStore:
  // syncAfterConfiguration:debugForceSyncs:flags:callbackQueue:
  // sessionFetcherService: the override URL, allowHTTP and debugForceSyncs
  // are kept but not consulted: the run posts to the configured endpoint.
  static std::shared_ptr<BRDQuaverSyncer> initWithAccounts(
      std::vector<BRDBrindleAccountRef> accounts,
      std::optional<std::string> overrideServerURL, bool allowHTTP,
      TLYClockRef clock,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
          syncAfterConfiguration,
      bool debugForceSyncs,
      std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
      std::shared_ptr<platform::Queue> callbackQueue,
      std::shared_ptr<platform::SessionFetcherService> sessionFetcherService);

  // BRDQuaverSyncerProtocol.
  void syncWithCallback(BRDQuaverSyncCallback callback) override;
  bool isInternalQuaverSyncer() const override { return false; }
  std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
  syncAfterConfiguration() const override {
    return syncAfterConfiguration_;
  }

  // The time limit of the request (kBRDDefaultSyncRequestTimeout unless set),
  // which also bounds the wait for the accounts' tokens.
  void setRequestTimeout(absl::Duration timeout) { requestTimeout_ = timeout; }
  // The clock that times the wait for tokens (the dispatch default unless
  // set); it must outlive the syncer's runs.
  void setTimerClock(platform::Clock& clock) { timerClock_ = &clock; }

  // Decision and run steps.
  EXQFetchReason_Type fetchReason(platform::ErrorPtr* error);
  // The time rule that ends every fetch-reason decision: PERIODIC once the
  // poll interval has passed since the reference sync time (or there is
  // none, or it lies ahead of now), otherwise UNSPECIFIED.
  static EXQFetchReason_Type periodicFetchReason(bool hasReference,
                                                 int64_t reference,
                                                 int64_t now);
  std::vector<BRDBrindleAccountRef> accountsWithLoggedOutAccount() const;
  void authTokensForAccounts(
      const std::vector<BRDBrindleAccountRef>& accounts,
      absl::AnyInvocable<void(BRDAccountToAuthToken)> completionHandler);
  using BatchCallback = absl::AnyInvocable<void(
      bool attempted, platform::ErrorPtr, bool aborted)>;
  void batchSyncWithAccounts(
      std::vector<BRDBrindleAccountRef> accounts,
      std::shared_ptr<BRDScopeSet> syncedScopes,
      EXQFetchReason_Type fetchReason,
      std::shared_ptr<BRDThrottlingCache> throttlingCache,
      std::shared_ptr<BRDQuaverSyncInfo> quaverSyncInfo,
      BRDAccountToAuthToken accountToAuthToken, platform::ErrorPtr lastError,
      BatchCallback callback);
  // responseForAuthTokenIndex:batchResponse: none for no index.
  static std::optional<EXQExperimentsAndConfigsResponse>
  responseForAuthTokenIndex(
      std::optional<int32_t> index,
      const EXQExperimentsAndConfigsResponse& batchResponse);
  // The URL-loading error of not being connected.
  static bool isNoInternetError(const platform::ErrorPtr& error);
  // Records on singleSync what a failed fetch's error tells: the error type of
  // a URL-loading failure, the status code of an HTTP one. Nothing for none.
  static void recordFetchError(const platform::ErrorPtr& error,
                               BRDQuaverSingleSync& singleSync);

  // Request composition.
  std::vector<BRDBrindleAccountRef> prioritizedAccountsWithAccounts(
      const std::vector<BRDBrindleAccountRef>& accounts);
  static std::set<std::string> committedAmbrelIds();
  static bool isVantorerAccount(const BRDBrindleAccount& account);
  bool hasVantorerAccount() const;
  static std::vector<std::string> authenticatedAmbrelIdsWithAccounts(
      const std::vector<BRDBrindleAccountRef>& accounts,
      const BRDAccountToAuthToken& accountToAuthToken);
  static std::optional<int32_t> authTokenIndexForAccount(
      const BRDBrindleAccount& account,
      const std::vector<std::string>& authenticatedAmbrelIds);
  static std::string httpAuthHeaderForAuthenticatedAmbrelIds(
      const std::vector<std::string>& authenticatedAmbrelIds,
      const BRDAccountToAuthToken& accountToAuthToken);
  BRDRequestedPackages registeredPackagesForAccounts(
      const std::vector<BRDBrindleAccountRef>& accounts,
      const std::vector<std::string>& authenticatedAmbrelIds,
      const std::vector<EBIRegistrationData>& registrationData,
      const std::optional<EBISyncMetadata>& metadata,
      EXQFetchReason_Type fetchReason, BRDThrottlingCache& throttlingCache,
      const platform::ErrorPtr& error, platform::ErrorPtr* lastError);
  BRDPackagesByScope registeredPackagesForAccount(
      const BRDBrindleAccount& account,
      const std::optional<experiments::quaver::DeviceAccount>& deviceAccount,
      const std::vector<EBIRegistrationData>& registrationData,
      const std::optional<EBISyncMetadata>& metadata,
      EXQFetchReason_Type fetchReason, BRDThrottlingCache& throttlingCache,
      const platform::ErrorPtr& error, platform::ErrorPtr* lastError);
  std::set<std::string> syncAfterConfigPackagesForFetchReason(
      EXQFetchReason_Type fetchReason,
      const std::vector<EBIRegistrationData>& registrationData,
      bool isSyncAfterCall) const;
  bool isThrottledPackage(absl::string_view package,
                          int64_t registeredTimestampSeconds,
                          const std::optional<EBISyncMetadata>& metadata,
                          BRDThrottlingCache& throttlingCache);
  bool isThrottledHelperForPackage(
      absl::string_view package, int64_t registeredTimestampSeconds,
      const std::optional<EBISyncMetadata>& metadata);
  int64_t maxCommittedTimestampSecondsForPackage(
      absl::string_view package,
      const std::optional<EBISyncMetadata>& metadata);
  int64_t maxUncommittedTimestampSecondsForPackage(
      absl::string_view package,
      const std::optional<EBISyncMetadata>& metadata);
  std::set<std::string> allKnownObfuscatedAmbrelIDsWithMetadata(
      const std::optional<EBISyncMetadata>& metadata) const;
  std::vector<EXQApplicationRequest> applicationRequestsForAccounts(
      const std::vector<BRDBrindleAccountRef>& accounts,
      const std::vector<std::string>& authenticatedAmbrelIds,
      const BRDRequestedPackages& allPackages, EXQFetchReason_Type fetchReason);
  std::vector<EXQApplicationRequest> applicationRequestsForPackages(
      const BRDPackagesByScope& packages, EXQFetchReason_Type fetchReason);
  EXQExperimentsAndConfigsRequest
  experimentsAndConfigsRequestWithApplicationRequests(
      const std::vector<EXQApplicationRequest>& applicationRequests,
      EXQFetchReason_Type fetchReason);
  EXQClientProperties createClientProperties() const;
  platform::MutableUrlRequest httpRequestWithAuthHeader(
      absl::string_view authHeader) const;
  // The URL request for `url`, shared with the internal syncer; no
  // "Authorization" field for an empty header.
  static platform::MutableUrlRequest httpRequestWithURL(
      const std::string& url, absl::string_view authHeader);
  // The dogfood token of the shared global data, when there is one.
  static std::optional<std::string> dogfoodToken();

  // Response side.
  void processResponse(const EXQExperimentsAndConfigsResponse& response,
                       const BRDBrindleAccount& account,
                       BRDScopeSet& syncedScopes,
                       const BRDPackagesByScope& requestedPackages,
                       const platform::ErrorPtr& requestError,
                       const std::set<int32_t>& invalidAuthTokenIndices,
                       const std::vector<std::string>& authenticatedAmbrelIds,
                       absl::AnyInvocable<void(platform::ErrorPtr)> callback);
  static EXQApplicationResponse mergeResponse(
      const EXQApplicationResponse& storedResponse,
      const EXQApplicationResponse& newResponse);
  static std::optional<EBISyncMetadata> syncMetadataWithError(
      platform::ErrorPtr* error);
  platform::ErrorPtr updateMetadataWithSyncedScopes(const BRDScopeSet& scopes);
  static bool updateMetadataForCorruptionWithPackageName(
      absl::string_view packageName, platform::ErrorPtr* error);
  std::shared_ptr<BRDPeriodicTaskInfo> periodicTaskInfo();

  // Whether the syncer has a lock that it no longer holds.
  bool hasLostLock();

  const std::vector<BRDBrindleAccountRef>& accounts() const {
    return accounts_;
  }
  const std::string& serverURL() const { return serverURL_; }

 private:
  BRDQuaverSyncer() = default;

  struct FetchContext;
  class TokenWait;
  void fetchCompletedWithData(std::shared_ptr<FetchContext> context,
                              std::optional<std::string> data,
                              platform::ErrorPtr error);
  int64_t nowSeconds() const;

  std::vector<BRDBrindleAccountRef> accounts_;
  std::string serverURL_;
  std::optional<std::string> overrideServerURL_;
  bool allowHTTP_ = false;
  TLYClockRef clock_;
  std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore_;
  std::shared_ptr<platform::Queue> callbackQueue_;
  BRDSyncerLockSlot lockSlot_;
  std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
      syncAfterConfiguration_;
  bool debugForceSyncs_ = false;
  std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags_;
  std::shared_ptr<platform::SessionFetcherService> sessionFetcherService_;
  absl::Duration requestTimeout_ = kBRDDefaultSyncRequestTimeout;
  platform::Clock* timerClock_ = nullptr;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDQUAVERSYNCER_H_
