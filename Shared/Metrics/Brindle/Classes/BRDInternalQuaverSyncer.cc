/*
 * Syncs the flag library's own packages for the logged-out user against the sync endpoint and
 * records the result in the internal sync metadata file. syncWithCallback asks the lock slot for a
 * lock, and the slot consults fetchReason to decide whether a sync is due. With the lock held,
 * syncHoldingLockWithSyncedScopes pairs each own registration with its uncommitted snapshot, sends
 * one gzipped request without an authorizer, and on completion parses the answer and hands it to
 * processResponse, which writes snapshots and fills the shared synced-scope set. The outer
 * callback then updates the metadata unless the run was aborted, releases the lock, and reports to
 * the caller.
 */
#include "Shared/Metrics/Brindle/Classes/BRDInternalQuaverSyncer.h"

#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDResponseWriter.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncMetadataFile.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"
#include "platform/http/gzip_data.h"
#include "platform/logger/shared_logger.h"

using experiments::brindle::logging::QuaverSingleSync;
using experiments::quaver::ExperimentsAndConfigsRequest;
using experiments::quaver::FetchReason;

// The constructor is private, so this factory is the way to get an instance, and it always hands
// back a shared_ptr, which shared_from_this in syncWithCallback and the fetch path needs.
// serverURL_ is copied from the settings here, so a base URL changed later does not reach an
// existing syncer.
std::shared_ptr<BRDInternalQuaverSyncer>
BRDInternalQuaverSyncer::initWithOverrideServerURL(
    std::optional<std::string> overrideServerURL, bool allowHTTP,
    TLYClockRef clock,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    bool debugForceSyncs, std::shared_ptr<platform::Queue> callbackQueue,
    std::shared_ptr<platform::SessionFetcherService> sessionFetcherService) {
  // make_shared cannot reach the private constructor, hence the explicit new.
  std::shared_ptr<BRDInternalQuaverSyncer> syncer(
      new BRDInternalQuaverSyncer());
  syncer->serverURL_ = BRDSyncSettings::syncEndpointURL();
  syncer->overrideServerURL_ = std::move(overrideServerURL);
  syncer->allowHTTP_ = allowHTTP;
  syncer->clock_ = std::move(clock);
  syncer->pseudonymousIDStore_ = std::move(pseudonymousIDStore);
  syncer->debugForceSyncs_ = debugForceSyncs;
  syncer->callbackQueue_ = std::move(callbackQueue);
  syncer->sessionFetcherService_ = std::move(sessionFetcherService);
  return syncer;
}

// Integer division truncates, so for example 1800000000999 ms gives 1800000000 s.
int64_t BRDInternalQuaverSyncer::nowSeconds() const {
  return clock_->currentTimeMilliseconds() / 1000;
}

// Polled after the fetch and by the response writer, so work stops once the slot reports the lock
// lost.
bool BRDInternalQuaverSyncer::hasLostLock() { return lockSlot_.hasLostLock(); }

// Reads the internal metadata file, which is separate from the main syncer's.
std::optional<EBISyncMetadata> BRDInternalQuaverSyncer::syncMetadataWithError(
    platform::ErrorPtr* error) {
  return BRDReadSyncMetadata(BRDURLInternalSyncMetadataFileName, error);
}

// Drops every registration whose package is not the library's own. The error goes through to the
// URL parsing, and an empty result is returned as is.
std::vector<EBIRegistrationData>
BRDInternalQuaverSyncer::brindleRegistrationDataWithURLs(
    const std::vector<std::string>& urls, platform::ErrorPtr* error) {
  std::vector<EBIRegistrationData> own;
  for (EBIRegistrationData& registration :
       BRDURL::registrationDataWithURLs(urls, error)) {
    if (BRDBrindleUtil::brd_isBrindlePackage(registration.config_package())) {
      own.push_back(std::move(registration));
    }
  }
  return own;
}

EXQFetchReason_Type BRDInternalQuaverSyncer::fetchReason(
    platform::ErrorPtr* error) {
  // When no metadata can be read, the reason is UNSPECIFIED and the error is set.
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(error);
  if (!metadata.has_value()) return FetchReason::UNSPECIFIED;
  std::vector<EBIRegistrationData> registrations;
  // Registration errors are ignored here, so an unreadable registration list cannot yield
  // NEW_APPLICATION and the decision falls to the periodic check.
  if (std::optional<std::vector<std::string>> urls =
          BRDURL::registrationURLsWithError(nullptr)) {
    registrations = brindleRegistrationDataWithURLs(*urls, nullptr);
  }
  // A new version code of a package synced before does not count.
  for (const EBIRegistrationData& registration : registrations) {
    bool synced = false;
    for (const EXQScope& scope : metadata->synced_scope()) {
      if (scope.config_package() == registration.config_package())
        synced = true;
    }
    // The first own package with no matching synced scope decides the result at once.
    if (!synced) return FetchReason::NEW_APPLICATION;
  }
  // The has-flag lets the periodic check tell a never-stamped time apart from a stored zero.
  return BRDQuaverSyncer::periodicFetchReason(
      metadata->has_logged_out_sync_time_seconds(),
      metadata->logged_out_sync_time_seconds(), nowSeconds());
}

void BRDInternalQuaverSyncer::syncWithCallback(BRDQuaverSyncCallback callback) {
  // Held by the completion lambda, so the syncer outlives the asynchronous request.
  std::shared_ptr<BRDInternalQuaverSyncer> self = shared_from_this();
  platform::ErrorPtr error;
  EXQFetchReason_Type reason = FetchReason::UNSPECIFIED;
  // reason is filled with the fetchReason result, and that result is forwarded into the request.
  std::shared_ptr<BRDBreakableLock> lock = lockSlot_.lockWhenSyncDue(
      clock_, [this](platform::ErrorPtr* e) { return fetchReason(e); }, &reason,
      &error);
  // No lock means no attempt. The caller gets attempted=false and whatever error the slot set.
  if (lock == nullptr) {
    callback(false, error, false, nullptr, nullptr);
    return;
  }
  // syncedScopes is shared with the request path, which adds to it during processResponse, and it
  // is read here afterwards to update the metadata.
  auto syncInfo = std::make_shared<BRDQuaverSyncInfo>();
  auto syncedScopes = std::make_shared<BRDScopeSet>();
  syncHoldingLockWithSyncedScopes(
      syncedScopes, reason,
      [self, lock, syncInfo, syncedScopes, callback = std::move(callback)](
          platform::ErrorPtr requestError, bool aborted,
          QuaverSingleSync singleSync) mutable {
        // A failure that no step classified is marked UNKNOWN_ERROR, so each failed single sync
        // carries a type.
        if (requestError != nullptr &&
            singleSync.single_sync_error_type() == QuaverSingleSync::UNSET) {
          singleSync.set_single_sync_error_type(
              QuaverSingleSync::UNKNOWN_ERROR);
        }
        *syncInfo->add_single_sync() = std::move(singleSync);
        platform::ErrorPtr metadataError;
        if (!aborted) {
          // Runs while the lock is still held. An aborted run skips it, so the stored time and
          // scopes stay as they were.
          metadataError = self->updateMetadataWithSyncedScopes(*syncedScopes);
        }
        // Released only after the metadata write and before the caller hears back.
        self->lockSlot_.release(lock);
        // attempted is always true here. A metadata failure is reported in place of the request
        // error.
        callback(true, metadataError != nullptr ? metadataError : requestError,
                 aborted, syncInfo, nullptr);
      });
}

// Expects the caller to hold the lock. callback receives the error, whether the run was aborted,
// and the single-sync record.
void BRDInternalQuaverSyncer::syncHoldingLockWithSyncedScopes(
    std::shared_ptr<BRDScopeSet> syncedScopes, EXQFetchReason_Type fetchReason,
    RequestCallback callback) {
  // A logged-out account is shared into the completion handler, and its ID is used when writing
  // snapshots.
  auto account = std::make_shared<BRDBrindleLoggedOutAccount>();
  QuaverSingleSync singleSync;
  platform::ErrorPtr error;
  std::optional<std::vector<std::string>> urls =
      BRDURL::registrationURLsWithError(&error);
  // Reported as not aborted, so syncWithCallback still stamps the metadata, with no scopes added.
  if (!urls.has_value()) {
    singleSync.set_single_sync_error_type(QuaverSingleSync::URL_INVALID);
    callback(error, false, std::move(singleSync));
    return;
  }
  platform::ErrorPtr requestError;
  auto packages = std::make_shared<BRDPackagesByScope>();
  for (const EBIRegistrationData& registration :
       brindleRegistrationDataWithURLs(*urls, nullptr)) {
    platform::ErrorPtr readError;
    std::optional<EBIConfigurationSnapshot> snapshot =
        BRDSnapshot::uncommittedSnapshotForPackage(
            registration.config_package(),
            std::string(BRDBrindleLoggedOutUserID), &readError);
    // A snapshot that cannot be read is logged and replaced by an empty one carrying the
    // logged-out ID, so the package is still requested. Its error is passed on as requestError,
    // and when several fail only the last one is kept.
    if (!snapshot.has_value()) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Corrupt Brindle snapshot: %@", readError);
      requestError = readError;
      snapshot.emplace();
      snapshot->set_obfuscated_ambrel_id(
          std::string(BRDBrindleLoggedOutUserID));
    }
    EBIPackageData packageData;
    EXQScope* scope = packageData.mutable_scope();
    scope->set_config_package(registration.config_package());
    scope->set_version_code(registration.version_code());
    // Copied only when present, so an absent baseline stays unset in the scope.
    if (registration.has_baseline_cl()) {
      scope->set_baseline_cl(registration.baseline_cl());
    }
    *packageData.mutable_registration() = registration;
    *packageData.mutable_snapshot() = std::move(*snapshot);
    packages->set(std::move(packageData));
  }

  EXQExperimentsAndConfigsRequest request;
  *request.mutable_client_properties() = createClientProperties(*account);
  // Only the scope and the properties go out, so no tag stored in a snapshot reaches the server.
  for (const EBIPackageData& packageData : packages->values()) {
    EXQApplicationRequest* applicationRequest =
        request.add_application_request();
    *applicationRequest->mutable_scope() = packageData.scope();
    const EBIRegistrationData& registration = packageData.registration();
    // Runtime properties take precedence over the registered ones. With neither present, the field
    // is left unset.
    if (registration.has_runtime_application_properties()) {
      applicationRequest->set_application_properties(
          registration.runtime_application_properties());
    } else if (registration.has_application_properties()) {
      applicationRequest->set_application_properties(
          registration.application_properties());
    }
  }
  request.set_client_type(ExperimentsAndConfigsRequest::IOS_INTERNAL_BRINDLE);
  request.set_fetch_reason(fetchReason);

  std::shared_ptr<platform::SessionFetcher> fetcher =
      sessionFetcherService_->fetcherWithRequest(
          BRDQuaverSyncer::httpRequestWithURL(serverURL_, ""));
  fetcher->setComment("QuaverInternalSync");
  // No authorizer, so the request carries no credentials.
  fetcher->setAuthorizer(nullptr);
  fetcher->setTimeout(requestTimeout_);
  platform::ErrorPtr gzipError;
  // The body is the serialized request, gzipped. If compression fails, the run ends unaborted
  // before any fetch.
  std::optional<std::string> body =
      platform::GzippedData(request.SerializeAsString(), &gzipError);
  if (!body.has_value()) {
    callback(gzipError, false, std::move(singleSync));
    return;
  }
  fetcher->setBodyData(std::move(*body));
  std::shared_ptr<BRDInternalQuaverSyncer> self = shared_from_this();
  // The move-only callback lives behind a shared pointer so the completion lambda can capture it
  // by copy.
  auto pending = std::make_shared<RequestCallback>(std::move(callback));
  fetcher->beginFetchWithCompletionHandler([self, fetcher, account,
                                            syncedScopes, packages,
                                            requestError, pending](
                                               std::optional<std::string> data,
                                               platform::ErrorPtr fetchError) {
    QuaverSingleSync single;
    // Moved out so that this handler has a single owner for the callback and calls it once.
    RequestCallback done = std::move(*pending);
    // Classifies the fetch error into the record, for example a missing connection as NETWORK.
    BRDQuaverSyncer::recordFetchError(fetchError, single);
    // The lock check comes before the fetch error, so a lost lock is always reported as Locked and
    // aborted.
    if (self->hasLostLock()) {
      platform::ErrorPtr locked;
      BRDBrindleError::error(&locked, BRDBrindleErrorCodeLocked);
      done(std::move(locked), true, std::move(single));
      return;
    }
    if (fetchError != nullptr) {
      // Whatever the failure (offline, a time-out, a server error), the
      // library's packages were not fetched: aborted, so that the
      // metadata stays as it was and the next attempt fetches them
      // rather than waiting out the poll interval.
      done(std::move(fetchError), true, std::move(single));
      return;
    }
    EXQExperimentsAndConfigsResponse response;
    platform::ErrorPtr parseError;
    // A missing body is parsed as an empty string. A parse failure counts as a finished, unaborted
    // run.
    if (!BRDParseRecord(data.value_or(""), response, &parseError)) {
      done(std::move(parseError), false, std::move(single));
      return;
    }
    // An empty cookie or a missing store leaves the stored pseudonymous ID unchanged.
    if (!response.pseudonymous_cookie().empty() &&
        self->pseudonymousIDStore_ != nullptr) {
      self->pseudonymousIDStore_->setPseudonymousIDWithoutCheckingEnabledStatus(
          response.pseudonymous_cookie());
    }
    self->processResponse(
        response, *account, *syncedScopes, *packages, requestError,
        [&done, &single](platform::ErrorPtr error, bool aborted) {
          done(std::move(error), aborted, std::move(single));
        });
  });
}

EXQClientProperties BRDInternalQuaverSyncer::createClientProperties(
    const BRDBrindleAccount& account) const {
  EXQClientProperties properties;
  properties.set_user_id(account.obfuscatedAmbrelID().empty() ? 0 : 1);
  // The cookie is read without the enabled-status check, the same way the completion stores it.
  if (pseudonymousIDStore_ != nullptr) {
    if (std::optional<std::string> cookie =
            pseudonymousIDStore_
                ->pseudonymousIDWithoutCheckingEnabledStatus()) {
      properties.set_pseudonymous_cookie(*cookie);
    }
  }
  properties.set_is_maybe_vantorer_corvane(
      BRDQuaverSyncer::isVantorerAccount(account));
  *properties.mutable_client_info() =
      TLYClientInfoMaker().makeClientInfo(false);
  // A dogfood token is attached only when one is available.
  if (std::optional<std::string> token = BRDQuaverSyncer::dogfoodToken()) {
    properties.set_dogfood_token(*token);
  }
  return properties;
}

void BRDInternalQuaverSyncer::processResponse(
    const EXQExperimentsAndConfigsResponse& response,
    const BRDBrindleAccount& account, BRDScopeSet& syncedScopes,
    const BRDPackagesByScope& requestedPackages,
    const platform::ErrorPtr& requestError,
    absl::AnyInvocable<void(platform::ErrorPtr, bool)> callback) {
  // Writes the response snapshots and adds each synced scope to syncedScopes. The lambda lets the
  // writer stop as soon as the lock is lost.
  BRDResponseWriteResult result = BRDWriteResponseSnapshots(
      response, account.obfuscatedAmbrelID(), syncedScopes, requestedPackages,
      requestError, nullptr, nowSeconds(), [this] { return hasLostLock(); });
  // A lost lock overrides any write result and reports Locked as aborted.
  if (result.lockLost) {
    platform::ErrorPtr error;
    BRDBrindleError::error(&error, BRDBrindleErrorCodeLocked);
    callback(std::move(error), true);
    return;
  }
  callback(std::move(result.error), false);
}

// Returns the read error unchanged when the metadata cannot be read, in which case nothing is
// written.
platform::ErrorPtr BRDInternalQuaverSyncer::updateMetadataWithSyncedScopes(
    const BRDScopeSet& scopes) {
  platform::ErrorPtr error;
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(&error);
  if (!metadata.has_value()) return error;
  // Stamps the current time, which is the value the next fetchReason measures its interval from.
  metadata->set_logged_out_sync_time_seconds(nowSeconds());
  // Adds only the scopes not already recorded, so repeated syncs do not duplicate entries.
  BRDAppendMissingScopes(*metadata, scopes);
  return BRDWriteSyncMetadata(*metadata, BRDURLInternalSyncMetadataFileName);
}
