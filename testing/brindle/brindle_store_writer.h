#ifndef TESTING_BRINDLE_BRINDLE_STORE_WRITER_H_
#define TESTING_BRINDLE_BRINDLE_STORE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "absl/strings/string_view.h"

namespace vt_testing {

// Puts flag-store files where the store's layout has them, under the default
// directory that the test set (ScopedBrindleRoots), and reads
// back what a syncer wrote. Each write fails the test when it fails.
class BrindleStoreWriter {
 public:
  static experiments::brindle::ios::RegistrationData Registration(
      absl::string_view package, int64_t versionCode,
      absl::string_view bundleId, int64_t registrationTimeSeconds);

  static void WriteRegistration(
      const experiments::brindle::ios::RegistrationData& registration);
  // The uncommitted snapshot of a package for an account ("" is the
  // logged-out user).
  static void WriteUncommitted(
      absl::string_view package, absl::string_view obfuscatedAmbrelId,
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot);
  // The shared committed snapshot; a multi-commit package's file carries the
  // snapshot's account id.
  static void WriteCommitted(
      absl::string_view package,
      const experiments::brindle::ios::ConfigurationSnapshot& snapshot);
  static void WriteSyncMetadata(
      const experiments::brindle::ios::SyncMetadata& metadata,
      bool internal = false);
  static void WriteGlobalData(
      const experiments::brindle::ios::GlobalData& data);
  // Raw bytes in place of a record file (a damaged file).
  static void WriteRawUncommitted(absl::string_view package,
                                  absl::string_view obfuscatedAmbrelId,
                                  absl::string_view bytes);
  static void WriteRawSyncMetadata(absl::string_view bytes,
                                   bool internal = false);

  static std::optional<experiments::brindle::ios::ConfigurationSnapshot>
  ReadUncommitted(absl::string_view package,
                  absl::string_view obfuscatedAmbrelId);
  // None when the file is missing or does not parse.
  static std::optional<experiments::brindle::ios::SyncMetadata>
  ReadSyncMetadata(bool internal = false);
};

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_BRINDLE_STORE_WRITER_H_
