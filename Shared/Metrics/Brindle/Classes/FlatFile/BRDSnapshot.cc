/*
 * Reads stored configuration snapshots and turns them into configurations and flags hashes. Both
 * lookups resolve a path through BRDURL and pass it to ReadSnapshotFile, whose true or false
 * return tells them whether to stop or try the next place. A missing uncommitted file becomes an
 * empty snapshot; a missing committed file falls back from the local copy to the shared one, then
 * to an error. snapshotToConfiguration runs the partitions' parameters and then the overrides
 * through paramToFlag into one flags dictionary. calculateFlagsHashForSnapshot hashes only the
 * partitions' parameters, so overrides never change the hash that isValidFlagsHashInSnapshot
 * checks.
 */
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/security/message_digest.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;

// Reads a snapshot file. False when the file is missing, so the caller looks
// further; true when the read settles the answer: *result is the parsed
// snapshot (0 bytes give an empty record), or none for a file that exists but
// cannot be read or does not parse (with the error in the slot).
bool ReadSnapshotFile(const std::string& path,
                      std::optional<ConfigurationSnapshot>& result,
                      platform::ErrorPtr* error) {
  std::string bytes;
  platform::ErrorPtr failure = platform::ReadDataFromFile(path, &bytes);
  if (failure == nullptr) {
    ConfigurationSnapshot snapshot;
    // A parse failure still returns true with no snapshot, so a caller never falls back to another
    // copy over a corrupt file; the error slot is left as BRDParseRecord filled it.
    if (BRDParseRecord(bytes, snapshot, error)) {
      result = std::move(snapshot);
    } else {
      result = std::nullopt;
    }
    return true;
  }
  // The existence check separates an absent file (return false, keep looking) from one that is
  // present but unreadable, such as a folder in the file's place, which settles the lookup as an
  // error.
  if (platform::FileManager::defaultManager().fileExistsAtPath(path)) {
    // The read failure goes into the slot first, and fileError is then applied to that slot; the
    // header and tests give the result as code -10.
    if (error != nullptr) *error = std::move(failure);
    BRDBrindleError::fileError(error);
    result = std::nullopt;
    return true;
  }
  return false;
}

}  // namespace

std::optional<ConfigurationSnapshot> BRDSnapshot::uncommittedSnapshotForPackage(
    absl::string_view package,
    const std::optional<std::string>& obfuscatedAmbrelID,
    platform::ErrorPtr* error) {
  // Registration is checked before the snapshot path is built, so an unregistered package fails
  // with -2 even when an uncommitted file for it exists.
  std::optional<std::string> registration = BRDURL::sharedSubDirectoryWithName(
      BRDURLRegistrationDirectory, package, error);
  if (!registration.has_value()) return std::nullopt;
  if (!platform::FileManager::defaultManager().fileExistsAtPath(
          *registration)) {
    BRDBrindleError::error(error, BRDBrindleErrorCodeNotRegistered);
    return std::nullopt;
  }
  std::optional<std::string> path =
      BRDURL::uncommittedURLForPackage(package, obfuscatedAmbrelID, error);
  if (!path.has_value()) return std::nullopt;
  std::optional<ConfigurationSnapshot> snapshot;
  if (ReadSnapshotFile(*path, snapshot, error)) return snapshot;
  // Only a missing file reaches here. The empty snapshot has no snapshot token, so
  // snapshotToConfiguration turns it into the account's empty configuration.
  ConfigurationSnapshot empty;
  if (obfuscatedAmbrelID.has_value())
    empty.set_obfuscated_ambrel_id(*obfuscatedAmbrelID);
  return empty;
}

std::optional<ConfigurationSnapshot> BRDSnapshot::committedSnapshotForPackage(
    absl::string_view package,
    const std::optional<std::string>& obfuscatedAmbrelID,
    platform::ErrorPtr* error) {
  // For example, package "m#@app" with account "acct" gives "m#@app-acct"; with no account the
  // name ends in a bare "-".
  const std::string name =
      BRDBrindleUtil::brd_isMultiCommitPackage(std::string(package))
          ? absl::StrCat(package, "-", obfuscatedAmbrelID.value_or(""))
          : std::string(package);
  std::optional<std::string> local =
      BRDURL::localSubDirectory(BRDURLCommittedDirectory, name, error);
  if (!local.has_value()) return std::nullopt;
  std::optional<ConfigurationSnapshot> snapshot;
  // The local copy wins whenever it exists, even if unreadable: that case returns -10 and the
  // shared copy is not read.
  if (ReadSnapshotFile(*local, snapshot, error)) return snapshot;
  std::optional<std::string> shared =
      BRDURL::sharedSubDirectoryWithName(BRDURLCommittedDirectory, name, error);
  if (!shared.has_value()) return std::nullopt;
  if (ReadSnapshotFile(*shared, snapshot, error)) return snapshot;
  // Reached only when neither the local nor the shared file exists; the header gives this as -3.
  BRDBrindleError::error(error, BRDBrindleErrorCodeNoCommit);
  return std::nullopt;
}

std::optional<BRDBrindleConfigurationFlag> BRDSnapshot::paramToFlag(
    const Param& param) {
  switch (param.value_type()) {
    case Param::INT_VALUE:
      return BRDBrindleConfigurationFlag(param.name(),
                                         platform::Value(param.int_value()),
                                         BRDBrindleFlagValueTypeInteger);
    case Param::BOOL_VALUE:
      return BRDBrindleConfigurationFlag(param.name(),
                                         platform::Value(param.bool_value()),
                                         BRDBrindleFlagValueTypeBoolean);
    case Param::FLOAT64_VALUE:
      return BRDBrindleConfigurationFlag(param.name(),
                                         platform::Value(param.float64_value()),
                                         BRDBrindleFlagValueTypeDouble);
    case Param::STRING_VALUE:
      return BRDBrindleConfigurationFlag(param.name(),
                                         platform::Value(param.string_value()),
                                         BRDBrindleFlagValueTypeString);
    case Param::EXTENSION_VALUE:
      return BRDBrindleConfigurationFlag(
          param.name(),
          platform::Value::FromData(param.extension_value().serialized_value()),
          BRDBrindleFlagValueTypeBytes);
    // Any other kind, including UNKNOWN, yields no flag, and snapshotToConfiguration treats that
    // as removing the name.
    default:
      return std::nullopt;
  }
}

std::shared_ptr<const BRDBrindleConfiguration> BRDSnapshot::emptyConfiguration(
    const std::optional<std::string>& accountID) {
  auto tokens = std::make_shared<const BRDBrindleExperimentTokens>(
      accountID, BRDBrindleTokenList{}, BRDBrindleCrossTokens{});
  return std::make_shared<const BRDBrindleConfiguration>(
      BRDBrindleFlagsDictionary{}, std::nullopt, accountID, std::move(tokens),
      0);
}

std::shared_ptr<const BRDBrindleConfiguration>
BRDSnapshot::snapshotToConfiguration(const ConfigurationSnapshot& snapshot) {
  if (!snapshot.has_snapshot_token())
    return emptyConfiguration(snapshot.obfuscated_ambrel_id());
  BRDBrindleFlagsDictionary flags;
  // The key comes from the caller, not from param.name(): for overrides the map key is used, so an
  // override keyed "new" whose parameter is named differently is stored under "new".
  auto apply = [&flags](const std::string& name, const Param& param) {
    std::optional<BRDBrindleConfigurationFlag> flag = paramToFlag(param);
    if (flag.has_value()) {
      flags.insert_or_assign(name, *std::move(flag));
    } else {
      flags.erase(name);
    }
  };
  const auto& response = snapshot.quaver_response();
  // Partitions are applied in order, so a later parameter of the same name replaces an earlier
  // one. The overrides come after all partitions, so they win over every partition.
  for (const auto& partition : response.param_partition()) {
    for (const Param& param : partition.param()) apply(param.name(), param);
  }
  for (const auto& [name, param] : snapshot.flag_overrides())
    apply(name, param);
  auto tokens = std::make_shared<const BRDBrindleExperimentTokens>(
      snapshot.obfuscated_ambrel_id(),
      BRDBrindleTokenList{response.experiment_token()},
      BRDBrindleCrossTokens{});
  return std::make_shared<const BRDBrindleConfiguration>(
      std::move(flags), response.server_trigger_token(),
      snapshot.obfuscated_ambrel_id(), std::move(tokens),
      snapshot.server_configuration_version());
}

int64_t BRDSnapshot::calculateFlagsHashForSnapshot(
    const ConfigurationSnapshot& snapshot) {
  // Each parameter with its bytes, made by the serialiser the syncer and the
  // commit share, so that both compute the same hash.
  std::vector<std::pair<const std::string*, std::string>> params;
  for (const auto& partition : snapshot.quaver_response().param_partition()) {
    for (const Param& param : partition.param()) {
      // The stored pointers point into snapshot and are used only within this call, while snapshot
      // is still alive.
      params.emplace_back(&param.name(),
                          tallyline::SerializeDeterministically(param));
    }
  }
  // Returning before hashing makes a snapshot with no parameters, or only empty partitions, hash
  // to 0 rather than to the digest of an empty string.
  if (params.empty()) return 0;
  std::sort(params.begin(), params.end(), [](const auto& a, const auto& b) {
    const int order = a.first->compare(*b.first);
    // Sorting by name and then by bytes makes the result independent of partition order, and two
    // parameters of the same name both count.
    return order != 0 ? order < 0 : a.second < b.second;
  });
  std::string concatenation;
  for (const auto& param : params) concatenation += param.second;
  const platform::MD5Digest digest = platform::MD5(concatenation);
  uint64_t hash = 0;
  // Counting down from 7 leaves digest[0] in the lowest byte, so the hash is d7<<56 | … | d0, the
  // first 8 bytes read little-endian; if d7's top bit is set, the cast gives a negative number.
  for (int i = 7; i >= 0; --i)
    hash = (hash << 8) | digest[static_cast<size_t>(i)];
  return static_cast<int64_t>(hash);
}

bool BRDSnapshot::isValidFlagsHashInSnapshot(
    const ConfigurationSnapshot& snapshot) {
  // A snapshot without a stored hash is accepted without computing anything.
  return !snapshot.has_flags_hash() ||
         snapshot.flags_hash() == calculateFlagsHashForSnapshot(snapshot);
}
