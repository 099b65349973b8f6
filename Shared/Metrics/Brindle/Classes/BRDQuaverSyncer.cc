/*
 * Runs one sync of the flag store against the server, with the store's lock held from start to
 * finish. syncWithCallback takes the lock through lockSlot_ once a fetch reason says a sync is
 * due, then gathers OAuth tokens for the configured accounts plus a logged-out account in
 * authTokensForAccounts, racing them against a deadline alarm through TokenWait.
 * batchSyncWithAccounts sends one gzipped request for all accounts, and fetchCompletedWithData
 * splits the reply per auth token index and hands each part to processResponse on the utility
 * queue. The batch callback then runs on callbackQueue_ and reaches finish, which updates metadata
 * unless the run aborted, releases the lock and answers the caller. The run's syncInfo,
 * syncedScopes and throttling cache are shared by every step of that run.
 */
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"

#include <limits>
#include <map>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/dispatch/group.h"
#include "platform/foundation/bundle.h"
#include "platform/http/gzip_data.h"
#include "platform/logger/shared_logger.h"

using experiments::brindle::logging::QuaverSingleSync;
using experiments::quaver::ExperimentsAndConfigsRequest;
using experiments::quaver::FetchReason;

namespace {

// Names for the traced dispatch wrappers below; each is passed with its length minus the
// terminating NUL.
constexpr char kTokensName[] =
    "-[BRDQuaverSyncer authTokensForAccounts:completionHandler:]";
constexpr char kTokensDoneName[] =
    "-[BRDQuaverSyncer authTokensForAccounts:completionHandler:]_block";
constexpr char kTokensDeadlineName[] =
    "-[BRDQuaverSyncer syncWithCallback:]_block_invoke_2";
constexpr char kProcessName[] =
    "-[BRDQuaverSyncer batchSyncWithAccounts:syncedScopes:fetchReason:"
    "throttlingCache:quaverSyncInfo:accountToAuthToken:lastError:callback:]"
    "_block";
constexpr char kBatchDoneName[] =
    "-[BRDQuaverSyncer batchSyncWithAccounts:syncedScopes:fetchReason:"
    "throttlingCache:quaverSyncInfo:accountToAuthToken:lastError:callback:]"
    "_block_2";

// Token requests, token collection and per-account response processing all run on this global
// utility-priority queue.
const std::shared_ptr<platform::Queue>& UtilityQueue() {
  return platform::Queue::Global(platform::QueuePriority::kUtility);
}

// Builds an error in the library's own domain; BRDBrindleError::error fills the out parameter with
// the given code.
platform::ErrorPtr LibraryError(int64_t code) {
  platform::ErrorPtr error;
  BRDBrindleError::error(&error, code);
  return error;
}

// Latencies are stored in 32-bit proto fields, so out-of-range values saturate instead of
// wrapping: 3,000,000,000 ms becomes 2,147,483,647.
int32_t Int32Milliseconds(int64_t milliseconds) {
  if (milliseconds > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (milliseconds < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(milliseconds);
}

}  // namespace

// The race between a run's tokens and their deadline: the first to come
// takes the rest of the run, tokens in hand or none.
class BRDQuaverSyncer::TokenWait {
 public:
  using Rest =
      absl::AnyInvocable<void(std::optional<BRDAccountToAuthToken> tokens)>;

  // The rest of the run is held here until exactly one of the token answer and the deadline alarm
  // takes it.
  explicit TokenWait(Rest rest) : rest_(std::move(rest)) {}

  // The rest of the run for the first caller; empty for the second.
  Rest Take() {
    // Moving out under the mutex lets only one caller receive a callable Rest; both callers test
    // what they get before calling it.
    absl::MutexLock lock(&mu_);
    return std::move(rest_);
  }
  // Stored after the alarm is scheduled so that the token answer can cancel it.
  void SetAlarm(platform::AlarmId alarm) {
    absl::MutexLock lock(&mu_);
    alarm_ = alarm;
  }
  platform::AlarmId alarm() const {
    absl::MutexLock lock(&mu_);
    return alarm_;
  }

 private:
  mutable absl::Mutex mu_;
  Rest rest_ ABSL_GUARDED_BY(mu_);
  // Stays 0 until SetAlarm runs.
  platform::AlarmId alarm_ ABSL_GUARDED_BY(mu_) = 0;
};

// What the fetch completion needs of the batch that started it.
struct BRDQuaverSyncer::FetchContext {
  // The accounts after any prioritization, logged-out entry included; the batch summary counts
  // them.
  std::vector<BRDBrindleAccountRef> accounts;
  // Ambrel ids that had tokens; a position in this list is the auth token index the server uses in
  // its response and in invalid_auth_token_index.
  std::vector<std::string> authenticatedAmbrelIds;
  // Requested packages keyed by auth token index; the completion looks them up per account.
  BRDRequestedPackages requestedPackages;
  std::shared_ptr<BRDScopeSet> syncedScopes;
  std::shared_ptr<BRDQuaverSyncInfo> syncInfo;
  // Position of the record this batch appended to syncInfo, found again through singleSync().
  int singleSyncIndex = 0;
  // Handed to processResponse for every account; a failed registration read is stored here.
  platform::ErrorPtr lastError;
  // Uptime stamps used to compute the whole-batch latency and the network latency.
  int64_t batchStartMilliseconds = 0;
  int64_t fetchStartMilliseconds = 0;
  BatchCallback callback;
  // Keeps the fetcher until its completion.
  std::shared_ptr<platform::SessionFetcher> fetcher;

  // Returns the single-sync record this batch appended, so every later step updates that same
  // entry.
  QuaverSingleSync& singleSync() {
    return *syncInfo->mutable_single_sync(singleSyncIndex);
  }
};

// Returns the syncer in a shared_ptr because the sync methods call shared_from_this, which needs
// an owning shared_ptr. The default endpoint is always read from the settings; the override URL is
// kept beside it rather than replacing it.
std::shared_ptr<BRDQuaverSyncer> BRDQuaverSyncer::initWithAccounts(
    std::vector<BRDBrindleAccountRef> accounts,
    std::optional<std::string> overrideServerURL, bool allowHTTP,
    TLYClockRef clock,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
        syncAfterConfiguration,
    bool debugForceSyncs,
    std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
    std::shared_ptr<platform::Queue> callbackQueue,
    std::shared_ptr<platform::SessionFetcherService> sessionFetcherService) {
  std::shared_ptr<BRDQuaverSyncer> syncer(new BRDQuaverSyncer());
  syncer->accounts_ = std::move(accounts);
  syncer->serverURL_ = BRDSyncSettings::syncEndpointURL();
  syncer->overrideServerURL_ = std::move(overrideServerURL);
  syncer->allowHTTP_ = allowHTTP;
  syncer->clock_ = std::move(clock);
  syncer->pseudonymousIDStore_ = std::move(pseudonymousIDStore);
  syncer->callbackQueue_ = std::move(callbackQueue);
  syncer->syncAfterConfiguration_ = std::move(syncAfterConfiguration);
  syncer->debugForceSyncs_ = debugForceSyncs;
  syncer->flags_ = std::move(flags);
  syncer->sessionFetcherService_ = std::move(sessionFetcherService);
  return syncer;
}

int64_t BRDQuaverSyncer::nowSeconds() const {
  // Integer division truncates: 1,700,000,000,999 ms gives 1,700,000,000 s.
  return clock_->currentTimeMilliseconds() / 1000;
}

// The logged-out account comes first, then the configured ones: two configured accounts give three
// entries. The batch summary subtracts one for this extra entry.
std::vector<BRDBrindleAccountRef>
BRDQuaverSyncer::accountsWithLoggedOutAccount() const {
  std::vector<BRDBrindleAccountRef> accounts;
  accounts.reserve(accounts_.size() + 1);
  accounts.push_back(std::make_shared<BRDBrindleLoggedOutAccount>());
  accounts.insert(accounts.end(), accounts_.begin(), accounts_.end());
  return accounts;
}

bool BRDQuaverSyncer::hasLostLock() { return lockSlot_.hasLostLock(); }

// Only the URL-loading domain's not-connected code counts; a null error yields false.
bool BRDQuaverSyncer::isNoInternetError(const platform::ErrorPtr& error) {
  return error != nullptr &&
         error->domain() == platform::kUrlLoadingErrorDomain &&
         error->code() == platform::kUrlLoadingErrorNotConnectedToInternet;
}

// URL-loading codes map to an error type and HTTP status errors record their code as the server
// status. Any other domain or code, or a null error, leaves the record as it was.
void BRDQuaverSyncer::recordFetchError(const platform::ErrorPtr& error,
                                       BRDQuaverSingleSync& singleSync) {
  if (error == nullptr) return;
  if (error->domain() == platform::kUrlLoadingErrorDomain) {
    switch (error->code()) {
      case platform::kUrlLoadingErrorBadServerResponse:
        singleSync.set_single_sync_error_type(QuaverSingleSync::SERVER_ERROR);
        break;
      case platform::kUrlLoadingErrorNotConnectedToInternet:
        singleSync.set_single_sync_error_type(QuaverSingleSync::NETWORK);
        break;
      case platform::kUrlLoadingErrorBadUrl:
        singleSync.set_single_sync_error_type(QuaverSingleSync::URL_INVALID);
        break;
      default:
        break;
    }
  } else if (error->domain() == platform::kHttpStatusErrorDomain) {
    singleSync.set_server_status_code(static_cast<int32_t>(error->code()));
  }
}

// Checks run in a fixed order and the first match wins: missing metadata, corruption, a newer
// serving version, a new user, a new or changed registration, and finally the periodic interval.
// With no metadata the reason is UNSPECIFIED and `*error` holds what syncMetadataWithError
// reported.
EXQFetchReason_Type BRDQuaverSyncer::fetchReason(platform::ErrorPtr* error) {
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(error);
  if (!metadata.has_value()) return FetchReason::UNSPECIFIED;
  if (metadata->has_corrupt_flag_state() &&
      metadata->corrupt_flag_state() == EBISyncMetadata::CORRUPTION_DETECTED) {
    return FetchReason::FLAG_CORRUPTION;
  }
  // Registration read errors are ignored here; a failed read leaves the list empty, so the
  // registration checks below find nothing new.
  std::vector<EBIRegistrationData> registrations;
  if (std::optional<std::vector<std::string>> urls =
          BRDURL::registrationURLsWithError(nullptr)) {
    registrations = BRDURL::registrationDataWithURLs(*urls, nullptr);
  }

  // Serving versions below 1 skip this check. A serving version equal to the last one requested
  // ends the decision with no sync, before the account and registration checks run.
  if (syncAfterConfiguration_ != nullptr &&
      syncAfterConfiguration_->servingVersion() >= 1) {
    const int64_t serving = syncAfterConfiguration_->servingVersion();
    if (serving == metadata->last_requested_serving_version()) {
      return FetchReason::UNSPECIFIED;
    }
    const std::set<std::string> packages =
        syncAfterConfigPackagesForFetchReason(FetchReason::APPLICATION_PUSH,
                                              registrations, true);
    // Starts at the int64 maximum so that, with no uncommitted snapshot, it never falls below the
    // serving version. With serving 5 and snapshots at versions 3 and 7, the minimum is 3 and the
    // reason becomes APPLICATION_PUSH.
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (const BRDBrindleAccountRef& account : accountsWithLoggedOutAccount()) {
      for (const std::string& package : packages) {
        std::optional<EBIConfigurationSnapshot> snapshot =
            BRDSnapshot::uncommittedSnapshotForPackage(
                package, account->obfuscatedAmbrelID(), nullptr);
        if (snapshot.has_value()) {
          smallest =
              std::min(smallest, snapshot->server_configuration_version());
        }
      }
    }
    if (smallest < serving) return FetchReason::APPLICATION_PUSH;
  }

  // Only configured accounts are checked, not the logged-out entry; the first one missing from the
  // synced ids gives NEW_USER.
  for (const BRDBrindleAccountRef& account : accounts_) {
    const std::string id = account->obfuscatedAmbrelID();
    bool synced = false;
    for (const std::string& known : metadata->synced_obfuscated_ambrel_id()) {
      if (known == id) synced = true;
    }
    if (!synced) return FetchReason::NEW_USER;
  }

  // Groups the synced versions by package. For synced {pkgA: {3}}, a registration of pkgA version
  // 4 gives NEW_REGISTER_VERSION, and one of pkgB gives NEW_APPLICATION.
  std::map<std::string, std::set<int64_t>> syncedVersions;
  for (const EXQScope& scope : metadata->synced_scope()) {
    syncedVersions[scope.config_package()].insert(scope.version_code());
  }
  for (const EBIRegistrationData& registration : registrations) {
    auto it = syncedVersions.find(registration.config_package());
    if (it == syncedVersions.end()) return FetchReason::NEW_APPLICATION;
    if (!it->second.contains(registration.version_code())) {
      return FetchReason::NEW_REGISTER_VERSION;
    }
  }

  const int64_t now = nowSeconds();
  // With no configured accounts, the logged-out sync time is the reference; otherwise the full
  // sync time is.
  const bool hasReference = accounts_.empty()
                                ? metadata->has_logged_out_sync_time_seconds()
                                : metadata->has_full_sync_time_seconds();
  const int64_t reference = accounts_.empty()
                                ? metadata->logged_out_sync_time_seconds()
                                : metadata->full_sync_time_seconds();
  return periodicFetchReason(hasReference, reference, now);
}

EXQFetchReason_Type BRDQuaverSyncer::periodicFetchReason(bool hasReference,
                                                         int64_t reference,
                                                         int64_t now) {
  // Compared without overflow: a stored time near the int64 limit is only a
  // time far in the future.
  if (hasReference && reference >= now - kBRDDefaultPollIntervalSeconds) {
    // A reference after now means the clock went back: sync rather than wait.
    return reference > now ? FetchReason::PERIODIC : FetchReason::UNSPECIFIED;
  }
  // Reached when there is no reference time or it is older than one poll interval: with interval
  // P, a reference of now - P - 1 syncs, while now - P stays idle.
  return FetchReason::PERIODIC;
}

// The lock slot calls fetchReason and fills `reason`; no lock means no sync is due or locking
// failed, and the caller hears attempted = false.
void BRDQuaverSyncer::syncWithCallback(BRDQuaverSyncCallback callback) {
  std::shared_ptr<BRDQuaverSyncer> self = shared_from_this();
  platform::ErrorPtr error;
  EXQFetchReason_Type reason = FetchReason::UNSPECIFIED;
  std::shared_ptr<BRDBreakableLock> lock = lockSlot_.lockWhenSyncDue(
      clock_, [this](platform::ErrorPtr* e) { return fetchReason(e); }, &reason,
      &error);
  if (lock == nullptr) {
    callback(false, error, false, nullptr, nullptr);
    return;
  }

  std::vector<BRDBrindleAccountRef> accounts = accountsWithLoggedOutAccount();
  // Describes the whole run; each batch appends its own single-sync record to it.
  auto syncInfo = std::make_shared<BRDQuaverSyncInfo>();
  syncInfo->set_client_type(
      ExperimentsAndConfigsRequest::IOS_FLAT_FILE_BRINDLE);
  syncInfo->set_fetch_reason(reason);
  syncInfo->set_host_application_name(platform::Bundle::Main()->identifier());
  auto syncedScopes = std::make_shared<BRDScopeSet>();
  // A fresh throttling cache each run, shared by every batch of the run.
  auto throttlingCache = std::make_shared<BRDThrottlingCache>();

  // Metadata is written only when the run did not abort, and a metadata error takes precedence
  // over the batch error. The task info is read before the lock is released, so it reflects this
  // run's state; the caller always hears attempted = true from here.
  auto finish = [self, lock, syncedScopes, syncInfo,
                 callback = std::move(callback)](bool /*attempted*/,
                                                 platform::ErrorPtr batchError,
                                                 bool aborted) mutable {
    platform::ErrorPtr metadataError;
    if (!aborted) {
      metadataError = self->updateMetadataWithSyncedScopes(*syncedScopes);
    }
    std::shared_ptr<BRDPeriodicTaskInfo> taskInfo = self->periodicTaskInfo();
    self->lockSlot_.release(lock);
    callback(true, metadataError != nullptr ? metadataError : batchError,
             aborted, syncInfo, std::move(taskInfo));
  };
  // An account whose token request never answers would hold the store's lock
  // and stop every later sync of the store for the life of the process. The
  // tokens get the request's time limit: past it the run ends as a network
  // failure. Whichever comes first takes the rest of the run (and with it
  // the syncer); the other finds nothing to do, so an account that keeps its
  // request forever keeps no more than that.
  platform::Clock& timer =
      timerClock_ != nullptr ? *timerClock_ : platform::DefaultClock();
  // With tokens, the batch runs with no prior error. Without them, a NETWORK single-sync record is
  // added and the run finishes aborted with a timed-out error, so metadata is left untouched.
  auto tokenWait = std::make_shared<TokenWait>(
      [self, accounts, syncedScopes, reason, throttlingCache, syncInfo,
       finish = std::move(finish)](
          std::optional<BRDAccountToAuthToken> tokens) mutable {
        if (tokens.has_value()) {
          self->batchSyncWithAccounts(
              accounts, syncedScopes, reason, throttlingCache, syncInfo,
              *std::move(tokens), nullptr, std::move(finish));
          return;
        }
        platform::logger::Log(platform::logger::Level::kError,
                              "authTokensForAccounts",
                              "Gave up waiting for the OAuth tokens of the "
                              "Brindle sync.");
        QuaverSingleSync* single = syncInfo->add_single_sync();
        single->set_request_type(QuaverSingleSync::ALL_ACCOUNTS);
        single->set_single_sync_error_type(QuaverSingleSync::NETWORK);
        finish(
            true,
            platform::MakeUrlLoadingError(platform::kUrlLoadingErrorTimedOut),
            true);
      });
  // The deadline equals the fetcher's own request timeout; if it wins, the no-token path runs on
  // callbackQueue_.
  tokenWait->SetAlarm(timer.ScheduleAlarm(
      timer.Now() + requestTimeout_,
      [tokenWait, queue = callbackQueue_]() mutable {
        TokenWait::Rest rest = tokenWait->Take();
        if (!rest) return;
        _chn_dispatch_async_named_cstr(
            kTokensDeadlineName, sizeof(kTokensDeadlineName) - 1, queue,
            [rest = std::move(rest)]() mutable { rest(std::nullopt); });
      }));
  // When the tokens arrive first, the alarm is cancelled and the batch starts on the utility
  // queue, where authTokensForAccounts delivers its answer.
  authTokensForAccounts(
      accounts, [tokenWait, timer = &timer](BRDAccountToAuthToken tokens) {
        TokenWait::Rest rest = tokenWait->Take();
        if (!rest) return;
        timer->CancelAlarm(tokenWait->alarm());
        rest(std::move(tokens));
      });
}

void BRDQuaverSyncer::authTokensForAccounts(
    const std::vector<BRDBrindleAccountRef>& accounts,
    absl::AnyInvocable<void(BRDAccountToAuthToken)> completionHandler) {
  // No accounts: an empty map is still delivered asynchronously, so the handler never runs inside
  // this call.
  if (accounts.empty()) {
    _chn_dispatch_async_named_cstr(
        kTokensDoneName, sizeof(kTokensDoneName) - 1, UtilityQueue(),
        [handler = std::move(completionHandler)]() mutable { handler({}); });
    return;
  }
  // The answers hold only the collection, never the syncer: an account that
  // keeps a request it never answers keeps no run alive.
  struct CollectedTokens {
    absl::Mutex mu;
    BRDAccountToAuthToken map ABSL_GUARDED_BY(mu);
  };
  // The outer block is itself a member of the group, so the notify below cannot fire until it has
  // entered the group for every account.
  platform::Group group = chn_dispatch_group_create();
  auto tokens = std::make_shared<CollectedTokens>();
  _chn_dispatch_group_async_named_cstr(
      kTokensName, sizeof(kTokensName) - 1, group, UtilityQueue(),
      [group, tokens, accounts] {
        for (const BRDBrindleAccountRef& account : accounts) {
          const std::string id = account->obfuscatedAmbrelID();
          // Accounts without an id are never requested and so never appear in the map.
          if (id.empty()) continue;
          chn_dispatch_group_enter(group);
          account->requestAuthTokenWithQueue(
              UtilityQueue(),
              [group, tokens, id](std::optional<std::string> token,
                                  std::optional<absl::Time>,
                                  platform::ErrorPtr error) {
                // A failed request or an answer without a token leaves no entry; a repeated id
                // keeps the last token stored.
                if (error != nullptr) {
                  platform::logger::Log(platform::logger::Level::kError,
                                        "authTokensForAccounts",
                                        "Error getting OAuth token for "
                                        "Ambrel: %@.",
                                        id);
                } else if (token.has_value()) {
                  absl::MutexLock guard(&tokens->mu);
                  tokens->map[id] = std::move(*token);
                }
                // Each enter is matched by exactly one leave, in this answer handler.
                group.Leave();
              });
        }
      });
  _chn_dispatch_group_notify_named_cstr(
      kTokensDoneName, sizeof(kTokensDoneName) - 1, group, UtilityQueue(),
      [tokens, handler = std::move(completionHandler)]() mutable {
        // Copied under the mutex so the handler works on its own map.
        BRDAccountToAuthToken map;
        {
          absl::MutexLock guard(&tokens->mu);
          map = tokens->map;
        }
        handler(std::move(map));
      });
}

void BRDQuaverSyncer::batchSyncWithAccounts(
    std::vector<BRDBrindleAccountRef> accounts,
    std::shared_ptr<BRDScopeSet> syncedScopes, EXQFetchReason_Type fetchReason,
    std::shared_ptr<BRDThrottlingCache> throttlingCache,
    std::shared_ptr<BRDQuaverSyncInfo> quaverSyncInfo,
    BRDAccountToAuthToken accountToAuthToken, platform::ErrorPtr lastError,
    BatchCallback callback) {
  // The record is appended before any check, so every return path below reports against it. Every
  // failure before the fetch calls back with aborted = true, which keeps finish from writing
  // metadata.
  auto context = std::make_shared<FetchContext>();
  context->batchStartMilliseconds = clock_->uptimeMilliseconds();
  context->syncInfo = quaverSyncInfo;
  context->singleSyncIndex = quaverSyncInfo->single_sync_size();
  quaverSyncInfo->add_single_sync()->set_request_type(
      QuaverSingleSync::ALL_ACCOUNTS);
  QuaverSingleSync& singleSync = context->singleSync();

  if (accounts.empty()) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Brindle failed to sync with multi oauth because no "
                          "accounts were specified");
    singleSync.set_request_type(QuaverSingleSync::UNKNOWN);
    singleSync.set_single_sync_error_type(QuaverSingleSync::NO_ACCOUNTS);
    callback(false, LibraryError(BRDBrindleErrorCodeNoAccounts), true);
    return;
  }
  // The list includes the logged-out entry, so pruning starts at two more than the logged-in
  // maximum: with a maximum of 5, six entries are kept as they are and seven are prioritized.
  if (accounts.size() >= kBRDMaxLoggedInAccountsToSync + 2) {
    accounts = prioritizedAccountsWithAccounts(accounts);
  }
  platform::ErrorPtr error;
  std::optional<std::vector<std::string>> urls =
      BRDURL::registrationURLsWithError(&error);
  // Missing registration URLs abort the batch; a failed read of their data below is only kept as
  // lastError, and the sync continues.
  if (!urls.has_value()) {
    singleSync.set_single_sync_error_type(QuaverSingleSync::URL_INVALID);
    callback(false, error, true);
    return;
  }
  platform::ErrorPtr readError;
  std::vector<EBIRegistrationData> registrations =
      BRDURL::registrationDataWithURLs(*urls, &readError);
  if (readError != nullptr) lastError = readError;
  // Metadata read errors are ignored; the packages are chosen with whatever was read.
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(nullptr);

  // Only accounts that have a token become authenticated, and their order here fixes the auth
  // token indices used for the header, the requests and the reply.
  std::vector<std::string> authenticatedIds =
      authenticatedAmbrelIdsWithAccounts(accounts, accountToAuthToken);
  BRDRequestedPackages requested = registeredPackagesForAccounts(
      accounts, authenticatedIds, registrations, metadata, fetchReason,
      *throttlingCache, nullptr, &lastError);
  std::vector<EXQApplicationRequest> applicationRequests =
      applicationRequestsForAccounts(accounts, authenticatedIds, requested,
                                     fetchReason);
  EXQExperimentsAndConfigsRequest request =
      experimentsAndConfigsRequestWithApplicationRequests(applicationRequests,
                                                          fetchReason);
  const std::string authHeader = httpAuthHeaderForAuthenticatedAmbrelIds(
      authenticatedIds, accountToAuthToken);
  platform::MutableUrlRequest urlRequest =
      httpRequestWithAuthHeader(authHeader);

  std::shared_ptr<platform::SessionFetcher> fetcher =
      sessionFetcherService_->fetcherWithRequest(urlRequest);
  fetcher->setComment("QuaverSync");
  // The same limit as the token deadline in syncWithCallback.
  fetcher->setTimeout(requestTimeout_);
  platform::ErrorPtr gzipError;
  std::optional<std::string> body =
      platform::GzippedData(request.SerializeAsString(), &gzipError);
  // A body that fails to compress aborts the batch before any network use.
  if (!body.has_value()) {
    singleSync.set_single_sync_error_type(QuaverSingleSync::UNKNOWN_ERROR);
    callback(false, gzipError, true);
    return;
  }
  fetcher->setBodyData(std::move(*body));

  // The context is filled only after every early return. The completion captures both the syncer
  // and the context, keeping them alive until the fetch ends.
  context->accounts = std::move(accounts);
  context->authenticatedAmbrelIds = std::move(authenticatedIds);
  context->requestedPackages = std::move(requested);
  context->syncedScopes = std::move(syncedScopes);
  context->lastError = std::move(lastError);
  context->callback = std::move(callback);
  context->fetcher = fetcher;
  context->fetchStartMilliseconds = clock_->uptimeMilliseconds();
  std::shared_ptr<BRDQuaverSyncer> self = shared_from_this();
  fetcher->beginFetchWithCompletionHandler(
      [self, context](std::optional<std::string> data,
                      platform::ErrorPtr fetchError) {
        self->fetchCompletedWithData(context, std::move(data),
                                     std::move(fetchError));
      });
}

// Builds one account's view of the batched reply: the batch-level fields and the invalid indices
// are copied, and only application responses whose device-account scope carries this index are
// kept. For responses at indices 0, 1, 0 and index 0, two are kept; a missing index gives nullopt.
std::optional<EXQExperimentsAndConfigsResponse>
BRDQuaverSyncer::responseForAuthTokenIndex(
    std::optional<int32_t> index,
    const EXQExperimentsAndConfigsResponse& batchResponse) {
  if (!index.has_value()) return std::nullopt;
  EXQExperimentsAndConfigsResponse response;
  if (batchResponse.has_pseudonymous_cookie()) {
    response.set_pseudonymous_cookie(batchResponse.pseudonymous_cookie());
  }
  if (batchResponse.has_server_configuration_version()) {
    response.set_server_configuration_version(
        batchResponse.server_configuration_version());
  }
  if (batchResponse.has_server_build_version()) {
    response.set_server_build_version(batchResponse.server_build_version());
  }
  *response.mutable_invalid_auth_token_index() =
      batchResponse.invalid_auth_token_index();
  for (const EXQApplicationResponse& applicationResponse :
       batchResponse.application_response()) {
    if (applicationResponse.scope().has_device_account() &&
        applicationResponse.scope().device_account().auth_token_index() ==
            *index) {
      *response.add_application_response() = applicationResponse;
    }
  }
  return response;
}

void BRDQuaverSyncer::fetchCompletedWithData(
    std::shared_ptr<FetchContext> context, std::optional<std::string> data,
    platform::ErrorPtr error) {
  // Releases the fetcher that the context kept alive.
  context->fetcher = nullptr;
  QuaverSingleSync& singleSync = context->singleSync();
  singleSync.set_network_latency_ms(Int32Milliseconds(
      clock_->uptimeMilliseconds() - context->fetchStartMilliseconds));
  recordFetchError(error, singleSync);
  BatchCallback callback = std::move(context->callback);
  // A lost lock is checked before the fetch error, so it wins even when the fetch also failed.
  if (hasLostLock()) {
    singleSync.set_single_sync_error_type(QuaverSingleSync::UNKNOWN_ERROR);
    callback(true, LibraryError(BRDBrindleErrorCodeLocked), true);
    return;
  }
  if (error != nullptr) {
    // Set before the info is handed on: the finish block passes it to the
    // store's sync event.
    singleSync.set_single_sync_error_type(QuaverSingleSync::NETWORK);
    callback(true, std::move(error), true);
    return;
  }
  auto response = std::make_shared<EXQExperimentsAndConfigsResponse>();
  platform::ErrorPtr parseError;
  // A missing body parses as an empty one. A parse failure reports aborted = false, so finish
  // still writes metadata.
  if (!BRDParseRecord(data.value_or(""), *response, &parseError)) {
    singleSync.set_single_sync_error_type(QuaverSingleSync::UNKNOWN_ERROR);
    callback(true, std::move(parseError), false);
    return;
  }
  // An empty cookie never replaces the stored pseudonymous id.
  if (!response->pseudonymous_cookie().empty() &&
      pseudonymousIDStore_ != nullptr) {
    pseudonymousIDStore_->setPseudonymousIDWithoutCheckingEnabledStatus(
        response->pseudonymous_cookie());
  }
  // Every reported index is kept for processResponse and for the summary count, even out-of-range
  // ones; only in-range indices are mapped to ids for the log.
  auto invalidIndices = std::make_shared<std::set<int32_t>>();
  std::vector<std::string> invalidIds;
  for (int32_t index : response->invalid_auth_token_index()) {
    invalidIndices->insert(index);
    if (index < 0 ||
        static_cast<size_t>(index) >= context->authenticatedAmbrelIds.size()) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "The invalid_auth_token_index %d is out of bound.",
                            index);
    } else {
      invalidIds.push_back(context->authenticatedAmbrelIds[index]);
    }
  }
  if (response->invalid_auth_token_index_size() > 0) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Found invalid auth token indices. Corresponding "
                          "ambrel Ids are: %@",
                          absl::StrJoin(invalidIds, ","));
  }

  std::shared_ptr<BRDQuaverSyncer> self = shared_from_this();
  platform::Group group = chn_dispatch_group_create();
  auto lockLost = std::make_shared<bool>(false);
  // One block processes the accounts in order on the utility queue; the group's notify waits for
  // it.
  _chn_dispatch_group_async_named_cstr(
      kProcessName, sizeof(kProcessName) - 1, group, UtilityQueue(),
      [self, context, response, invalidIndices, lockLost] {
        for (const BRDBrindleAccountRef& account : context->accounts) {
          std::optional<int32_t> index = authTokenIndexForAccount(
              *account, context->authenticatedAmbrelIds);
          // An account with no auth token index receives no part of the reply.
          if (!index.has_value()) continue;
          std::optional<EXQExperimentsAndConfigsResponse> own =
              responseForAuthTokenIndex(index, *response);
          auto packages = context->requestedPackages.find(*index);
          // Indices with no requested packages are processed with an empty package set.
          const BRDPackagesByScope none;
          self->processResponse(
              *own, *account, *context->syncedScopes,
              packages != context->requestedPackages.end() ? packages->second
                                                           : none,
              context->lastError, *invalidIndices,
              context->authenticatedAmbrelIds,
              [lockLost](platform::ErrorPtr processError) {
                // Only the loss of the lock reaches the batch: without it
                // the run must not record its results.
                if (processError != nullptr &&
                    processError->domain() == BRDBrindleErrorDomain &&
                    processError->code() == BRDBrindleErrorCodeLocked) {
                  *lockLost = true;
                }
              });
          // Once the lock loss is seen, the loop stops before the next account.
          if (*lockLost) return;
        }
      });
  // The summary and the final answer run on callbackQueue_ after every account has been processed.
  _chn_dispatch_group_notify_named_cstr(
      kBatchDoneName, sizeof(kBatchDoneName) - 1, group, callbackQueue_,
      [self, context, response, invalidIndices, lockLost,
       callback = std::move(callback)]() mutable {
        QuaverSingleSync& single = context->singleSync();
        single.set_single_sync_latency_ms(
            Int32Milliseconds(self->clock_->uptimeMilliseconds() -
                              context->batchStartMilliseconds));
        auto* summary = single.mutable_sync_summary();
        const int32_t accounts = static_cast<int32_t>(context->accounts.size());
        const int32_t authenticated =
            static_cast<int32_t>(context->authenticatedAmbrelIds.size());
        // Subtracts the logged-out entry: three entries report two accounts on the device, while
        // accounts_requested reports all three.
        summary->set_ambrel_accounts_on_device(accounts - 1);
        summary->set_ambrel_accounts_for_sync(accounts - 1);
        summary
            ->set_ambrel_accounts_on_device_with_valid_client_side_credentials(
                authenticated);
        summary->set_ambrel_accounts_requested(authenticated);
        summary
            ->set_ambrel_accounts_requested_with_invalid_server_side_credentials(
                static_cast<int32_t>(invalidIndices->size()));
        summary->set_accounts_requested(accounts);
        // Counts distinct device-account scopes in the reply: responses for index 0 twice and
        // index 1 once give 2 accounts responded.
        BRDScopeSet deviceAccounts;
        for (const EXQApplicationResponse& applicationResponse :
             response->application_response()) {
          if (!applicationResponse.scope().has_device_account()) continue;
          EXQScope key;
          *key.mutable_device_account() =
              applicationResponse.scope().device_account();
          deviceAccounts.insert(key);
        }
        summary->set_accounts_responded(
            static_cast<int32_t>(deviceAccounts.size()));
        // A lock lost during processing makes the run abort, so its results are not recorded in
        // metadata.
        if (*lockLost) {
          single.set_single_sync_error_type(QuaverSingleSync::UNKNOWN_ERROR);
          callback(true, LibraryError(BRDBrindleErrorCodeLocked), true);
          return;
        }
        callback(true, nullptr, false);
      });
}
