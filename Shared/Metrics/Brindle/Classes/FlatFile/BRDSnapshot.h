#ifndef SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDSNAPSHOT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDSNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfigurationFlag.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// Stored snapshots of a package and account (the server's answer for them,
// wrapped with the account, the snapshot token, overrides and a flags hash):
// reading them from the store, turning one into the configuration that hosts
// read, and the flags hash that syncers stamp into every uncommitted snapshot
// and a commit checks. Holds no state; thread-safe.
class BRDSnapshot {
 public:
  // The uncommitted snapshot of a registered package for an account: -2 when
  // the package has no registration file (whatever else exists), -10 when the
  // snapshot file exists but cannot be read, a parse error when it does not
  // parse. A missing file is an empty snapshot carrying the account.
  static std::optional<experiments::brindle::ios::ConfigurationSnapshot>
  uncommittedSnapshotForPackage(
      absl::string_view package,
      const std::optional<std::string>& obfuscatedAmbrelID,
      platform::ErrorPtr* error);
  // The committed snapshot, the local copy first, then the shared one: -3
  // when neither exists, -10 when the one found cannot be read. The file is
  // "<package>-<account>" for a multi-commit package, else "<package>".
  static std::optional<experiments::brindle::ios::ConfigurationSnapshot>
  committedSnapshotForPackage(
      absl::string_view package,
      const std::optional<std::string>& obfuscatedAmbrelID,
      platform::ErrorPtr* error);

  // The configuration of a snapshot: the partitions' parameters in order (a
  // later one of the same name wins, one of unknown kind removes the name),
  // then the overrides; a snapshot without a snapshot token gives the empty
  // configuration of its account.
  static std::shared_ptr<const BRDBrindleConfiguration> snapshotToConfiguration(
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot);
  // emptyConfiguration: no flags, no server token, version 0, and tokens of
  // the account with no token at all.
  static std::shared_ptr<const BRDBrindleConfiguration> emptyConfiguration(
      const std::optional<std::string>& accountID);
  // The flag of one parameter; none for an unknown kind.
  static std::optional<BRDBrindleConfigurationFlag> paramToFlag(
      const experiments::quaver::Param& param);

  // MD5 over the partitions' parameters (overrides not included) serialised
  // in order of name, parameters of the same name in order of their bytes;
  // the first 8 bytes of the digest as a little-endian signed integer. 0
  // without parameters.
  static int64_t calculateFlagsHashForSnapshot(
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot);
  // True when the snapshot has no flags hash or its hash matches.
  static bool isValidFlagsHashInSnapshot(
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDSNAPSHOT_H_
