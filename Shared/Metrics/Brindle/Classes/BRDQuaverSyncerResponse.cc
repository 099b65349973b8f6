// The response side of BRDQuaverSyncer: one account's share of the answer
// written as uncommitted snapshots, the partition merge, and the sync
// metadata that the next fetch-reason decision reads.

#include <limits>
#include <map>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDResponseWriter.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDSyncMetadataFile.h"
#include "platform/foundation/file_data.h"
#include "platform/logger/shared_logger.h"

void BRDQuaverSyncer::processResponse(
    const EXQExperimentsAndConfigsResponse& response,
    const BRDBrindleAccount& account, BRDScopeSet& syncedScopes,
    const BRDPackagesByScope& requestedPackages,
    const platform::ErrorPtr& requestError,
    const std::set<int32_t>& invalidAuthTokenIndices,
    const std::vector<std::string>& /*authenticatedAmbrelIds*/,
    absl::AnyInvocable<void(platform::ErrorPtr)> callback) {
  BRDResponseWriteResult result = BRDWriteResponseSnapshots(
      response, account.obfuscatedAmbrelID(), syncedScopes, requestedPackages,
      requestError, &invalidAuthTokenIndices, nowSeconds(),
      [this] { return hasLostLock(); });
  // A lost lock replaces whatever error the writer returned with BRDBrindleErrorCodeLocked.
  // Snapshots written before the failed check stay on disk.
  if (result.lockLost) {
    platform::ErrorPtr error;
    BRDBrindleError::error(&error, BRDBrindleErrorCodeLocked);
    callback(std::move(error));
    return;
  }
  callback(std::move(result.error));
}

using experiments::quaver::ParamPartition;

// Partitions are keyed by tag id in a std::map, so the result comes out in ascending id order.
// Example: stored {1, 2} and new {REPLACE 2, DELETE 1} leave only the new partition 2. Any other
// update type leaves the stored entry as it was. A repeated id within one list keeps its last
// copy.
EXQApplicationResponse BRDQuaverSyncer::mergeResponse(
    const EXQApplicationResponse& storedResponse,
    const EXQApplicationResponse& newResponse) {
  std::map<int64_t, ParamPartition> keyed;
  for (const ParamPartition& partition : storedResponse.param_partition()) {
    keyed[partition.param_partition_tag().id()] = partition;
  }
  for (const ParamPartition& partition : newResponse.param_partition()) {
    const int64_t key = partition.param_partition_tag().id();
    if (partition.update_type() == ParamPartition::DELETE) {
      keyed.erase(key);
    } else if (partition.update_type() == ParamPartition::REPLACE) {
      keyed[key] = partition;
    }
  }
  // Every other field comes whole from one side. The stored response is used only when it has a
  // tokens tag and the new one has none; otherwise the new response is used, so the stored tokens
  // are dropped whenever the new answer carries a tokens tag.
  EXQApplicationResponse merged =
      storedResponse.has_tokens_tag() && !newResponse.has_tokens_tag()
          ? storedResponse
          : newResponse;
  merged.clear_param_partition();
  for (auto& [key, partition] : keyed) {
    *merged.add_param_partition() = std::move(partition);
  }
  return merged;
}

std::optional<EBISyncMetadata> BRDQuaverSyncer::syncMetadataWithError(
    platform::ErrorPtr* error) {
  return BRDReadSyncMetadata(BRDURLSyncMetadataFileName, error);
}

// Read-modify-write after a run. If the read fails, its error is returned and nothing is written.
platform::ErrorPtr BRDQuaverSyncer::updateMetadataWithSyncedScopes(
    const BRDScopeSet& scopes) {
  platform::ErrorPtr error;
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(&error);
  if (!metadata.has_value()) return error;
  const int64_t now = nowSeconds();
  // The logged-out time is stamped on every run, but the full sync time only when signed-in
  // accounts took part.
  metadata->set_logged_out_sync_time_seconds(now);
  if (!accounts_.empty()) metadata->set_full_sync_time_seconds(now);
  // Each account id is appended at most once.
  for (const BRDBrindleAccountRef& account : accounts_) {
    const std::string id = account->obfuscatedAmbrelID();
    bool known = false;
    for (const std::string& synced : metadata->synced_obfuscated_ambrel_id()) {
      if (synced == id) known = true;
    }
    if (!known) metadata->add_synced_obfuscated_ambrel_id(id);
  }
  BRDAppendMissingScopes(*metadata, scopes);
  // Only a positive serving version is recorded; otherwise the previous value stays.
  if (syncAfterConfiguration_ != nullptr &&
      syncAfterConfiguration_->servingVersion() > 0) {
    metadata->set_last_requested_serving_version(
        syncAfterConfiguration_->servingVersion());
  }
  // A completed update clears any corruption mark and its package name.
  metadata->set_corrupt_flag_state(EBISyncMetadata::NO_CORRUPTION);
  metadata->set_corrupted_config_package("");
  return BRDWriteSyncMetadata(*metadata, BRDURLSyncMetadataFileName);
}

// Marks packageName as corrupt in the stored metadata. If the write fails, it returns false and
// puts the write error in error when error is non-null. A failed read returns whatever
// BRDBrindleError::fileError gives.
bool BRDQuaverSyncer::updateMetadataForCorruptionWithPackageName(
    absl::string_view packageName, platform::ErrorPtr* error) {
  if (error != nullptr) *error = nullptr;
  std::optional<EBISyncMetadata> metadata = syncMetadataWithError(error);
  if (!metadata.has_value()) return BRDBrindleError::fileError(error);
  metadata->set_corrupt_flag_state(EBISyncMetadata::CORRUPTION_DETECTED);
  metadata->set_corrupted_config_package(std::string(packageName));
  platform::ErrorPtr failure =
      BRDWriteSyncMetadata(*metadata, BRDURLSyncMetadataFileName);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    return false;
  }
  return true;
}

// For each registration, reports the highest committed server configuration version across all
// accounts, the logged-out one included. Returns null only when the registration URLs cannot be
// listed.
std::shared_ptr<BRDPeriodicTaskInfo> BRDQuaverSyncer::periodicTaskInfo() {
  platform::ErrorPtr error;
  std::optional<std::vector<std::string>> urls =
      BRDURL::registrationURLsWithError(&error);
  if (!urls.has_value()) {
    if (error != nullptr) {
      platform::logger::Log(platform::logger::Level::kError, __func__,
                            "Unable to fetch URLs: %@", error);
    }
    return nullptr;
  }
  platform::ErrorPtr readError;
  std::vector<EBIRegistrationData> registrations =
      BRDURL::registrationDataWithURLs(*urls, &readError);
  // A read error is only logged; whatever registrations came back are still used.
  if (readError != nullptr) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Error fetching registration data: %@", readError);
  }
  auto info = std::make_shared<BRDPeriodicTaskInfo>();
  const std::vector<BRDBrindleAccountRef> accounts =
      accountsWithLoggedOutAccount();
  for (const EBIRegistrationData& registration : registrations) {
    // Stays at the int64 minimum when no account has a committed snapshot for the package.
    int64_t highest = std::numeric_limits<int64_t>::min();
    for (const BRDBrindleAccountRef& account : accounts) {
      std::optional<EBIConfigurationSnapshot> snapshot =
          BRDSnapshot::committedSnapshotForPackage(
              registration.config_package(), account->obfuscatedAmbrelID(),
              nullptr);
      if (snapshot.has_value()) {
        highest = std::max(highest, snapshot->server_configuration_version());
      }
    }
    auto* version = info->add_committed_serving_version();
    version->set_config_package(registration.config_package());
    version->set_max_committed_serving_version(highest);
  }
  return info;
}
