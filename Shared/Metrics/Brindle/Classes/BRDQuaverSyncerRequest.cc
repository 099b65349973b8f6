// The request side of BRDQuaverSyncer: which accounts and packages a run
// asks for, and the request and its URL request.

#include <algorithm>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/logger/shared_logger.h"

using experiments::quaver::DeviceAccount;
using experiments::quaver::ExperimentsAndConfigsRequest;
using experiments::quaver::FetchReason;

// Scopes are keyed by their deterministic serialization, so two scopes with equal fields share one
// key. If the key already exists, emplace leaves the stored scope as it is and reports false.
bool BRDScopeSet::insert(const EXQScope& scope) {
  return scopes_.emplace(tallyline::SerializeDeterministically(scope), scope)
      .second;
}

bool BRDScopeSet::contains(const EXQScope& scope) const {
  return scopes_.contains(tallyline::SerializeDeterministically(scope));
}

// The scopes come out in the order of their serialized keys, not in the order they were inserted.
std::vector<EXQScope> BRDScopeSet::scopes() const {
  std::vector<EXQScope> out;
  out.reserve(scopes_.size());
  for (const auto& [key, scope] : scopes_) out.push_back(scope);
  return out;
}

namespace {

bool SameScope(const EXQScope& a, const EXQScope& b) {
  return tallyline::SerializeDeterministically(a) ==
         tallyline::SerializeDeterministically(b);
}

}  // namespace

// Each call is a linear scan. A replaced entry keeps its position, so values() stays in
// first-added order, and a scope that is new goes to the end.
void BRDPackagesByScope::set(EBIPackageData packageData) {
  for (EBIPackageData& entry : entries_) {
    if (SameScope(entry.scope(), packageData.scope())) {
      entry = std::move(packageData);
      return;
    }
  }
  entries_.push_back(std::move(packageData));
}

const EBIPackageData* BRDPackagesByScope::find(const EXQScope& scope) const {
  for (const EBIPackageData& entry : entries_) {
    if (SameScope(entry.scope(), scope)) return &entry;
  }
  return nullptr;
}

// Only the first match is removed, and set keeps at most one entry per scope.
bool BRDPackagesByScope::erase(const EXQScope& scope) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (SameScope(it->scope(), scope)) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// The accounts come out in this order: employee-domain accounts, then accounts with a committed
// snapshot, then the others that have a non-empty id. An account with an empty id only gets in
// through the first pass, because committed ids are never empty.
std::vector<BRDBrindleAccountRef>
BRDQuaverSyncer::prioritizedAccountsWithAccounts(
    const std::vector<BRDBrindleAccountRef>& accounts) {
  const std::set<std::string> committed = committedAmbrelIds();
  std::vector<BRDBrindleAccountRef> result;
  // std::find compares the shared pointers, so this stops the same object from being added twice,
  // not two objects with the same id.
  auto taken = [&result](const BRDBrindleAccountRef& account) {
    return std::find(result.begin(), result.end(), account) != result.end();
  };
  // Each pass adds only while the result holds at most 9, so at most 10
  // signed-in accounts are taken.
  auto pass = [&](auto wanted) {
    for (const BRDBrindleAccountRef& account : accounts) {
      if (result.size() > kBRDMaxLoggedInAccountsToSync - 1) return;
      if (!taken(account) && wanted(*account)) result.push_back(account);
    }
  };
  pass([](const BRDBrindleAccount& account) {
    return isVantorerAccount(account);
  });
  pass([&committed](const BRDBrindleAccount& account) {
    return committed.contains(account.obfuscatedAmbrelID());
  });
  pass([&committed](const BRDBrindleAccount& account) {
    const std::string id = account.obfuscatedAmbrelID();
    return !id.empty() && !committed.contains(id);
  });
  // The logged-out account is added after the cap, so the result can hold 11 entries and the
  // logged-out account is never crowded out.
  result.push_back(std::make_shared<BRDBrindleLoggedOutAccount>());
  return result;
}

// The committed snapshots on disk are read on every call. A file that can't be read, is empty or
// doesn't parse is skipped, and a failed listing gives an empty set, in which case the third pass
// picks every account with an id.
std::set<std::string> BRDQuaverSyncer::committedAmbrelIds() {
  std::set<std::string> ids;
  std::optional<std::vector<std::string>> urls =
      BRDURL::committedURLsWithError(nullptr);
  if (!urls.has_value()) return ids;
  for (const std::string& url : *urls) {
    std::string bytes;
    if (platform::ReadDataFromFile(url, &bytes) != nullptr || bytes.empty()) {
      continue;
    }
    EBIConfigurationSnapshot snapshot;
    if (!BRDParseRecord(bytes, snapshot, nullptr)) continue;
    if (!snapshot.obfuscated_ambrel_id().empty()) {
      ids.insert(snapshot.obfuscated_ambrel_id());
    }
  }
  return ids;
}

bool BRDQuaverSyncer::isVantorerAccount(const BRDBrindleAccount& account) {
  return account.domain() == BRDSyncSettings::employeeAccountDomain();
}

bool BRDQuaverSyncer::hasVantorerAccount() const {
  for (const BRDBrindleAccountRef& account : accounts_) {
    if (isVantorerAccount(*account)) return true;
  }
  return false;
}

// The result keeps the order of the accounts, and an id's position becomes both its auth token
// index and its token's place in the header. For example, accounts a (token), b (no token) and c
// (token) give [a, c], and c gets index 1.
std::vector<std::string> BRDQuaverSyncer::authenticatedAmbrelIdsWithAccounts(
    const std::vector<BRDBrindleAccountRef>& accounts,
    const BRDAccountToAuthToken& accountToAuthToken) {
  std::vector<std::string> ids;
  for (const BRDBrindleAccountRef& account : accounts) {
    std::string id = account->obfuscatedAmbrelID();
    if (!id.empty() && accountToAuthToken.contains(id)) {
      ids.push_back(std::move(id));
    }
  }
  return ids;
}

std::optional<int32_t> BRDQuaverSyncer::authTokenIndexForAccount(
    const BRDBrindleAccount& account,
    const std::vector<std::string>& authenticatedAmbrelIds) {
  const std::string id = account.obfuscatedAmbrelID();
  // An empty id marks the logged-out account, which gets index -1 without the list being
  // consulted.
  if (id.empty()) return kBRDLoggedOutAccountAuthTokenIndex;
  auto it = std::find(authenticatedAmbrelIds.begin(),
                      authenticatedAmbrelIds.end(), id);
  if (it != authenticatedAmbrelIds.end()) {
    return static_cast<int32_t>(it - authenticatedAmbrelIds.begin());
  }
  // The error is built only to be logged; the caller just sees no index and skips the account.
  platform::ErrorPtr error;
  BRDBrindleError::error(&error, BRDBrindleErrorCodeNoAuthTokenIndex);
  platform::logger::Log(platform::logger::Level::kError, __func__,
                        "Error getting auth token index for Ambrel Id: %@; "
                        "error: %@",
                        id, error);
  return std::nullopt;
}

std::string BRDQuaverSyncer::httpAuthHeaderForAuthenticatedAmbrelIds(
    const std::vector<std::string>& authenticatedAmbrelIds,
    const BRDAccountToAuthToken& accountToAuthToken) {
  // An empty header leads httpRequestWithURL to leave out the Authorization field.
  if (authenticatedAmbrelIds.empty()) return "";
  std::vector<std::string> tokens;
  for (const std::string& id : authenticatedAmbrelIds) {
    auto it = accountToAuthToken.find(id);
    // A missing token becomes an empty slot, so every later token keeps its index.
    tokens.push_back(it != accountToAuthToken.end() ? it->second : "");
  }
  // For example, ids [a, c] with tokens tA and tC give "Bearer tA+tC".
  return absl::StrCat("Bearer ", absl::StrJoin(tokens, "+"));
}

// The result is keyed by token index, so two accounts that get the same index leave only the later
// account's packages. lastError ends up holding the last snapshot read that failed.
BRDRequestedPackages BRDQuaverSyncer::registeredPackagesForAccounts(
    const std::vector<BRDBrindleAccountRef>& accounts,
    const std::vector<std::string>& authenticatedAmbrelIds,
    const std::vector<EBIRegistrationData>& registrationData,
    const std::optional<EBISyncMetadata>& metadata,
    EXQFetchReason_Type fetchReason, BRDThrottlingCache& throttlingCache,
    const platform::ErrorPtr& error, platform::ErrorPtr* lastError) {
  BRDRequestedPackages result;
  for (const BRDBrindleAccountRef& account : accounts) {
    std::optional<int32_t> index =
        authTokenIndexForAccount(*account, authenticatedAmbrelIds);
    if (!index.has_value()) continue;
    DeviceAccount deviceAccount;
    deviceAccount.set_auth_token_index(*index);
    result[*index] = registeredPackagesForAccount(
        *account, deviceAccount, registrationData, metadata, fetchReason,
        throttlingCache, error, lastError);
  }
  return result;
}

BRDPackagesByScope BRDQuaverSyncer::registeredPackagesForAccount(
    const BRDBrindleAccount& account,
    const std::optional<DeviceAccount>& deviceAccount,
    const std::vector<EBIRegistrationData>& registrationData,
    const std::optional<EBISyncMetadata>& metadata,
    EXQFetchReason_Type fetchReason, BRDThrottlingCache& throttlingCache,
    const platform::ErrorPtr& error, platform::ErrorPtr* lastError) {
  // The sync-after set is only non-empty for APPLICATION_PUSH, the only reason that consults it
  // below.
  const std::set<std::string> syncAfterPackages =
      syncAfterConfigPackagesForFetchReason(
          fetchReason, registrationData,
          fetchReason == FetchReason::APPLICATION_PUSH);
  const std::string id = account.obfuscatedAmbrelID();
  BRDPackagesByScope packages;
  for (const EBIRegistrationData& registration : registrationData) {
    const std::string& package = registration.config_package();
    // PERIODIC with metadata skips throttled packages, and APPLICATION_PUSH keeps only the
    // sync-after packages. Any other reason, or PERIODIC without metadata, requests every
    // registration.
    if (fetchReason == FetchReason::PERIODIC && metadata.has_value()) {
      if (isThrottledPackage(package, registration.registration_time_seconds(),
                             metadata, throttlingCache)) {
        continue;
      }
    } else if (fetchReason == FetchReason::APPLICATION_PUSH &&
               !syncAfterPackages.contains(package)) {
      continue;
    }
    // Each package's read starts from a copy of the caller's error, so one package's failure
    // doesn't carry over to the next.
    platform::ErrorPtr readError = error;
    std::optional<EBIConfigurationSnapshot> snapshot =
        BRDSnapshot::uncommittedSnapshotForPackage(package, id, &readError);
    if (!snapshot.has_value()) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Corrupt Brindle snapshot: %@", readError);
      if (lastError != nullptr) *lastError = readError;
      // An unreadable snapshot is replaced by an empty one that carries only the account id, so
      // the package is still requested, with no tags to send.
      snapshot.emplace();
      snapshot->set_obfuscated_ambrel_id(id);
    }
    EBIPackageData packageData;
    EXQScope* scope = packageData.mutable_scope();
    scope->set_config_package(package);
    scope->set_version_code(registration.version_code());
    if (deviceAccount.has_value()) {
      *scope->mutable_device_account() = *deviceAccount;
    }
    if (registration.has_baseline_cl()) {
      scope->set_baseline_cl(registration.baseline_cl());
    }
    *packageData.mutable_registration() = registration;
    *packageData.mutable_snapshot() = std::move(*snapshot);
    // Registrations that give equal scopes collapse into one entry, and the later one wins.
    packages.set(std::move(packageData));
  }
  return packages;
}

std::set<std::string> BRDQuaverSyncer::syncAfterConfigPackagesForFetchReason(
    EXQFetchReason_Type /*fetchReason*/,
    const std::vector<EBIRegistrationData>& registrationData,
    bool isSyncAfterCall) const {
  std::set<std::string> packages;
  // The fetch reason is ignored; only the isSyncAfterCall flag decides whether anything is
  // returned.
  if (!isSyncAfterCall) return packages;
  std::set<std::string> bundleIds;
  // With a package configured, every bundle that registered that package counts; otherwise the
  // main bundle does. Then all packages of those bundles are returned. For example, configured "p"
  // registered by bundle B, which also registers "q", gives {p, q}.
  if (syncAfterConfiguration_ != nullptr &&
      !syncAfterConfiguration_->packageName().empty()) {
    for (const EBIRegistrationData& registration : registrationData) {
      if (registration.config_package() ==
          syncAfterConfiguration_->packageName()) {
        bundleIds.insert(registration.bundle_id());
      }
    }
  } else {
    bundleIds.insert(platform::Bundle::Main()->identifier());
  }
  for (const EBIRegistrationData& registration : registrationData) {
    if (bundleIds.contains(registration.bundle_id())) {
      packages.insert(registration.config_package());
    }
  }
  return packages;
}

// The cache lives for one run and is keyed by package name alone, so the first account's decision
// is reused for every other account.
bool BRDQuaverSyncer::isThrottledPackage(
    absl::string_view package, int64_t registeredTimestampSeconds,
    const std::optional<EBISyncMetadata>& metadata,
    BRDThrottlingCache& throttlingCache) {
  auto it = throttlingCache.find(package);
  if (it != throttlingCache.end()) return it->second;
  const bool throttled = isThrottledHelperForPackage(
      package, registeredTimestampSeconds, metadata);
  throttlingCache.emplace(std::string(package), throttled);
  return throttled;
}

namespace {

int64_t FlagNumber(BRDInternalBrindleFlagsProtocol* flags,
                   absl::string_view name, int64_t defaultValue) {
  // Without a flags object, or when the flag has no value, the default is used.
  if (flags == nullptr) return defaultValue;
  std::optional<platform::Value> value =
      flags->numberForFlagName(name, platform::Value(defaultValue));
  return value.has_value() ? value->IntegerValue() : defaultValue;
}

using SnapshotReader = std::optional<EBIConfigurationSnapshot> (*)(
    absl::string_view, const std::optional<std::string>&, platform::ErrorPtr*);

// The latest sync time among the package's snapshots that `read` finds for
// the accounts; 0 when it finds none.
int64_t LatestSyncTimeSeconds(absl::string_view package,
                              const std::set<std::string>& ids,
                              SnapshotReader read) {
  int64_t latest = 0;
  for (const std::string& id : ids) {
    std::optional<EBIConfigurationSnapshot> snapshot =
        read(package, id, nullptr);
    if (snapshot.has_value()) {
      latest = std::max(latest, snapshot->sync_time_seconds());
    }
  }
  return latest;
}

}  // namespace

bool BRDQuaverSyncer::isThrottledHelperForPackage(
    absl::string_view package, int64_t registeredTimestampSeconds,
    const std::optional<EBISyncMetadata>& metadata) {
  // The idle time is measured from the later of the registration and the latest committed sync up
  // to the last logged-out sync. For example, registration 1,000,000, committed 2,000,000 and last
  // 10,000,000 give 8,000,000, which is at least the default 7,776,000, so the package counts as
  // unused.
  const int64_t last =
      metadata.has_value() ? metadata->logged_out_sync_time_seconds() : 0;
  const int64_t idle = last - std::max(registeredTimestampSeconds,
                                       maxCommittedTimestampSecondsForPackage(
                                           package, metadata));
  if (idle < FlagNumber(flags_.get(), kBRDFlagUnusedPackageTimeout,
                        kBRDDefaultUnusedPackageTimeout)) {
    return false;
  }
  // An unused package is throttled only while its latest uncommitted sync is less than the
  // frequency old, which by default means it was synced within the last 86,400 seconds.
  return nowSeconds() -
             maxUncommittedTimestampSecondsForPackage(package, metadata) <
         FlagNumber(flags_.get(), kBRDFlagUnusedPackageSyncFrequency,
                    kBRDDefaultUnusedPackageSyncFrequency);
}

int64_t BRDQuaverSyncer::maxCommittedTimestampSecondsForPackage(
    absl::string_view package, const std::optional<EBISyncMetadata>& metadata) {
  return LatestSyncTimeSeconds(
      package, allKnownObfuscatedAmbrelIDsWithMetadata(metadata),
      &BRDSnapshot::committedSnapshotForPackage);
}

int64_t BRDQuaverSyncer::maxUncommittedTimestampSecondsForPackage(
    absl::string_view package, const std::optional<EBISyncMetadata>& metadata) {
  return LatestSyncTimeSeconds(
      package, allKnownObfuscatedAmbrelIDsWithMetadata(metadata),
      &BRDSnapshot::uncommittedSnapshotForPackage);
}

// The logged-out account adds an empty id. The ids from the metadata also bring in accounts that
// have synced before but are no longer on the device.
std::set<std::string> BRDQuaverSyncer::allKnownObfuscatedAmbrelIDsWithMetadata(
    const std::optional<EBISyncMetadata>& metadata) const {
  std::set<std::string> ids;
  for (const BRDBrindleAccountRef& account : accountsWithLoggedOutAccount()) {
    ids.insert(account->obfuscatedAmbrelID());
  }
  if (metadata.has_value()) {
    for (const std::string& id : metadata->synced_obfuscated_ambrel_id()) {
      ids.insert(id);
    }
  }
  return ids;
}

std::vector<EXQApplicationRequest>
BRDQuaverSyncer::applicationRequestsForAccounts(
    const std::vector<BRDBrindleAccountRef>& accounts,
    const std::vector<std::string>& authenticatedAmbrelIds,
    const BRDRequestedPackages& allPackages, EXQFetchReason_Type fetchReason) {
  // Requests are grouped by account in the order of the accounts. An account without an index, or
  // without an entry in allPackages, adds nothing.
  std::vector<EXQApplicationRequest> requests;
  for (const BRDBrindleAccountRef& account : accounts) {
    std::optional<int32_t> index =
        authTokenIndexForAccount(*account, authenticatedAmbrelIds);
    if (!index.has_value()) continue;
    auto it = allPackages.find(*index);
    if (it == allPackages.end()) continue;
    for (EXQApplicationRequest& request :
         applicationRequestsForPackages(it->second, fetchReason)) {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

std::vector<EXQApplicationRequest>
BRDQuaverSyncer::applicationRequestsForPackages(
    const BRDPackagesByScope& packages, EXQFetchReason_Type fetchReason) {
  // The flag is read as a number, and any nonzero value turns it on; the default is 1.
  const bool propagate = FlagNumber(flags_.get(), kBRDFlagPropagateIfEnabled,
                                    kBRDDefaultPropagateIfEnabled ? 1 : 0) != 0;
  std::vector<EXQApplicationRequest> requests;
  for (const EBIPackageData& packageData : packages.values()) {
    EXQApplicationRequest request;
    *request.mutable_scope() = packageData.scope();
    const EBIRegistrationData& registration = packageData.registration();
    // Runtime application properties win over the registered ones when both are set.
    if (registration.has_runtime_application_properties()) {
      request.set_application_properties(
          registration.runtime_application_properties());
    } else if (registration.has_application_properties()) {
      request.set_application_properties(registration.application_properties());
    }
    // Without the tags the endpoint answers with whole configurations, which
    // is what a corrupt store needs.
    if (fetchReason != FetchReason::FLAG_CORRUPTION) {
      const EXQApplicationResponse& stored =
          packageData.snapshot().quaver_response();
      // The tags of the partitions and the tokens tag that the stored response already holds are
      // sent back with the request.
      for (const auto& partition : stored.param_partition()) {
        *request.add_param_partition_tag() = partition.param_partition_tag();
      }
      if (stored.has_tokens_tag()) request.set_tokens_tag(stored.tokens_tag());
    }
    if (propagate && registration.has_quaver_info()) {
      request.set_registration_info(registration.quaver_info());
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

EXQExperimentsAndConfigsRequest
BRDQuaverSyncer::experimentsAndConfigsRequestWithApplicationRequests(
    const std::vector<EXQApplicationRequest>& applicationRequests,
    EXQFetchReason_Type fetchReason) {
  EXQExperimentsAndConfigsRequest request;
  *request.mutable_client_properties() = createClientProperties();
  for (const EXQApplicationRequest& applicationRequest : applicationRequests) {
    *request.add_application_request() = applicationRequest;
  }
  request.set_client_type(ExperimentsAndConfigsRequest::IOS_FLAT_FILE_BRINDLE);
  request.set_fetch_reason(fetchReason);
  // For a corruption fetch the metadata is read again to name the corrupted package; if it can't
  // be read, an empty name is sent.
  if (fetchReason == FetchReason::FLAG_CORRUPTION) {
    std::optional<EBISyncMetadata> metadata = syncMetadataWithError(nullptr);
    request.set_fetch_config_package(
        metadata.has_value() ? metadata->corrupted_config_package() : "");
  }
  return request;
}

std::optional<std::string> BRDQuaverSyncer::dogfoodToken() {
  std::optional<std::string> path = BRDURL::sharedSubDirectoryWithName(
      BRDURLGlobalDirectory, BRDURLGlobalDataFileName, nullptr);
  // A missing path, an unreadable file, a record that doesn't parse or an absent token all give no
  // token.
  if (!path.has_value()) return std::nullopt;
  std::string bytes;
  if (platform::ReadDataFromFile(*path, &bytes) != nullptr) return std::nullopt;
  experiments::brindle::ios::GlobalData data;
  if (!BRDParseRecord(bytes, data, nullptr) || !data.has_dogfood_token()) {
    return std::nullopt;
  }
  return data.dogfood_token();
}

EXQClientProperties BRDQuaverSyncer::createClientProperties() const {
  EXQClientProperties properties;
  if (pseudonymousIDStore_ != nullptr) {
    // The ID is taken whatever the store's enabled status; with no store or no ID, the cookie
    // stays unset.
    if (std::optional<std::string> cookie =
            pseudonymousIDStore_
                ->pseudonymousIDWithoutCheckingEnabledStatus()) {
      properties.set_pseudonymous_cookie(*cookie);
    }
  }
  *properties.mutable_client_info() =
      TLYClientInfoMaker().makeClientInfo(false);
  // All of the syncer's accounts are checked, not only the ones chosen for this run.
  properties.set_is_maybe_vantorer_corvane(hasVantorerAccount());
  if (std::optional<std::string> token = dogfoodToken()) {
    properties.set_dogfood_token(*token);
  }
  return properties;
}

platform::MutableUrlRequest BRDQuaverSyncer::httpRequestWithAuthHeader(
    absl::string_view authHeader) const {
  return httpRequestWithURL(serverURL_, authHeader);
}

platform::MutableUrlRequest BRDQuaverSyncer::httpRequestWithURL(
    const std::string& url, absl::string_view authHeader) {
  platform::MutableUrlRequest request(url);
  request.setValue("application/x-protobuf", "Content-Type");
  request.setValue("gzip", "Content-Encoding");
  // The server token comes from this library's own committed snapshot for the logged-out user;
  // with no snapshot, or an empty token, the header is left out.
  std::optional<EBIConfigurationSnapshot> own =
      BRDSnapshot::committedSnapshotForPackage(
          BRDBrindleUtil::brd_brindlePackageName(),
          std::string(BRDBrindleLoggedOutUserID), nullptr);
  if (own.has_value() &&
      !own->quaver_response().server_trigger_token().empty()) {
    request.setValue(own->quaver_response().server_trigger_token(),
                     "X-SERVER-TOKEN");
  }
  if (!authHeader.empty())
    request.setValue(std::string(authHeader), "Authorization");
  // Only the method and headers are set here; the body is attached elsewhere.
  request.setHTTPMethod("POST");
  return request;
}
