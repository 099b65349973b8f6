/*
 * Turns one sync response into uncommitted snapshot files, one per requested package. Cross-app
 * descriptors are first grouped by source and target package. Each answered scope then gets the
 * merged response and new stamps, and each unanswered scope is only restamped. Both paths go
 * through one writer, which checks the lock before each file and keeps the last error.
 */
#include "Shared/Metrics/Brindle/Classes/Private/BRDResponseWriter.h"

#include <map>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "platform/foundation/file_data.h"
#include "platform/logger/shared_logger.h"

using experiments::brindle::ios::CrossExperimentTokens;
using experiments::quaver::ParamPartition;

namespace {

// Package to the cross tokens that go from it, by the package they go to.
using CrossTokensByFrom =
    std::map<std::string, std::map<std::string, CrossExperimentTokens>>;

// Groups every descriptor by source package, then by target package, so each pair gets one record
// holding its tokens in response order. For example, descriptors A→B, A→B and A→C give
// byFrom[A][B] with two tokens and byFrom[A][C] with one.
CrossTokensByFrom CrossTokensOfResponse(
    const EXQExperimentsAndConfigsResponse& response, const std::string& id) {
  CrossTokensByFrom byFrom;
  for (const EXQApplicationResponse& applicationResponse :
       response.application_response()) {
    const std::string& to = applicationResponse.scope().config_package();
    for (const auto& descriptor : applicationResponse.cross_app_descriptor()) {
      const std::string& from = descriptor.from_scope().config_package();
      // Both names come from the server and become a file name at commit.
      if (!BRDURL::isValidPathComponent(from) ||
          !BRDURL::isValidPathComponent(to)) {
        platform::logger::Log(
            platform::logger::Level::kError, __func__,
            "Skipping cross experiment tokens with an invalid package name "
            "from the server: from %@ to %@",
            from, to);
        // A bad name skips only this descriptor; the rest of the response is still grouped.
        continue;
      }
      CrossExperimentTokens& tokens = byFrom[from][to];
      // operator[] creates an empty record the first time a pair is seen, so the header fields are
      // set once and later descriptors only append tokens.
      if (!tokens.has_from_config_package()) {
        tokens.set_from_config_package(from);
        tokens.set_from_obfuscated_ambrel_id(id);
        tokens.set_to_config_package(to);
      }
      auto* token = tokens.add_token();
      token->set_experiment_token(descriptor.experiment_token());
      token->set_provenance(descriptor.provenance());
    }
  }
  return byFrom;
}

void SetCrossTokens(EBIConfigurationSnapshot& snapshot,
                    const CrossTokensByFrom& byFrom,
                    const std::string& package) {
  // Clearing first means a snapshot drops stale cross tokens when this response has none from its
  // package.
  snapshot.clear_cross_tokens();
  auto it = byFrom.find(package);
  if (it == byFrom.end()) return;
  for (const auto& [to, tokens] : it->second) {
    (*snapshot.mutable_cross_tokens())[to] = tokens;
  }
}

}  // namespace

BRDResponseWriteResult BRDWriteResponseSnapshots(
    const EXQExperimentsAndConfigsResponse& response,
    const std::string& obfuscatedAmbrelId, BRDScopeSet& syncedScopes,
    const BRDPackagesByScope& requestedPackages,
    const platform::ErrorPtr& requestError,
    const std::set<int32_t>* invalidAuthTokenIndices, int64_t nowSeconds,
    absl::FunctionRef<bool()> hasLostLock) {
  const std::string& id = obfuscatedAmbrelId;
  // This is a copy because answered scopes are erased as they are met, and what remains drives the
  // second loop.
  BRDPackagesByScope pending = requestedPackages;
  // This starts as the request's error, and each later path or write failure overwrites it.
  platform::ErrorPtr errorToReport = requestError;
  const CrossTokensByFrom crossTokens = CrossTokensOfResponse(response, id);

  // Writes one snapshot; false when the lock was found lost, which ends the
  // processing at once.
  auto write = [&](const EBIConfigurationSnapshot& snapshot,
                   const std::string& package) {
    platform::ErrorPtr error;
    std::optional<std::string> url =
        BRDURL::uncommittedURLForPackage(package, id, &error);
    // The lock is checked after the path is built but before the file is touched. A path or write
    // failure is only recorded and does not stop the remaining packages.
    if (hasLostLock()) return false;
    if (!url.has_value()) {
      errorToReport = error;
      return true;
    }
    platform::ErrorPtr failure = platform::WriteDataToFileAtomically(
        *url, snapshot.SerializeAsString(), 0644);
    if (failure != nullptr) {
      platform::ErrorPtr wrapped = std::move(failure);
      BRDBrindleError::fileError(&wrapped);
      errorToReport = wrapped;
    }
    return true;
  };
  BRDResponseWriteResult lockLost{.lockLost = true};

  for (const EXQApplicationResponse& applicationResponse :
       response.application_response()) {
    // Scopes that were not requested are skipped, and so is a repeat of a scope already handled,
    // since it has left `pending`.
    const EBIPackageData* requested = pending.find(applicationResponse.scope());
    if (requested == nullptr) continue;
    // The name and snapshot are copied before the erase below, which may drop the entry that
    // `requested` points to.
    const std::string package = requested->scope().config_package();
    EBIConfigurationSnapshot snapshot = requested->snapshot();
    pending.erase(applicationResponse.scope());
    syncedScopes.insert(applicationResponse.scope());
    *snapshot.mutable_quaver_response() = BRDQuaverSyncer::mergeResponse(
        snapshot.quaver_response(), applicationResponse);
    SetCrossTokens(snapshot, crossTokens, package);
    snapshot.set_obfuscated_ambrel_id(id);
    snapshot.set_snapshot_token(BRDBrindleUtil::brd_uuid());
    snapshot.set_server_configuration_version(
        response.server_configuration_version());
    snapshot.set_sync_time_seconds(nowSeconds);
    snapshot.set_flags_hash(
        BRDSnapshot::calculateFlagsHashForSnapshot(snapshot));
    if (!write(snapshot, package)) return lockLost;
  }

  // These are the requested scopes the response left unanswered. Each keeps its stored response
  // and flags hash and gets fresh cross tokens, token, version and time.
  for (const EBIPackageData& packageData : pending.values()) {
    const EXQScope& scope = packageData.scope();
    // A device-account scope whose token index the caller marked invalid is neither written nor
    // added to `syncedScopes`.
    if (scope.has_device_account() && invalidAuthTokenIndices != nullptr &&
        invalidAuthTokenIndices->contains(
            scope.device_account().auth_token_index())) {
      continue;
    }
    syncedScopes.insert(scope);
    EBIConfigurationSnapshot snapshot = packageData.snapshot();
    SetCrossTokens(snapshot, crossTokens, scope.config_package());
    snapshot.set_obfuscated_ambrel_id(id);
    snapshot.set_snapshot_token(BRDBrindleUtil::brd_uuid());
    snapshot.set_server_configuration_version(
        response.server_configuration_version());
    snapshot.set_sync_time_seconds(nowSeconds);
    if (!write(snapshot, scope.config_package())) return lockLost;
  }
  return {.error = std::move(errorToReport)};
}
