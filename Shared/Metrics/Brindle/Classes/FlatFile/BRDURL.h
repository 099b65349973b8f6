#ifndef SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDURL_H_
#define SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDURL_H_

#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

// Folder and file names of the flag store. The shared root is
// "<default directory>/BRDBrindle/flat_file/", where every cooperating process
// reads and writes; the local root "<caches>/BRDBrindle/flat_file_local/" is
// private to the user. Record files hold one record each and end in ".pb".
inline constexpr absl::string_view BRDURLRegistrationDirectory = "registration";
inline constexpr absl::string_view BRDURLCommittedDirectory = "committed";
inline constexpr absl::string_view BRDURLUncommittedDirectory = "uncommitted";
inline constexpr absl::string_view BRDURLCrossDirectory = "cross";
inline constexpr absl::string_view BRDURLGlobalDirectory = "global";
inline constexpr absl::string_view BRDURLLogSourcesDirectory = "log_sources";
inline constexpr absl::string_view BRDURLSyncMetadataFileName = "sync_metadata";
inline constexpr absl::string_view BRDURLInternalSyncMetadataFileName =
    "sync_metadata_internal";
inline constexpr absl::string_view BRDURLLockFileName = "lock";
inline constexpr absl::string_view BRDURLGlobalDataFileName = "data";
inline constexpr absl::string_view BRDURLLogSourcesFileName = "all";
inline constexpr absl::string_view BRDURLLoggedOutAccountDirectory =
    "logged_out";

// The one place that names the store's folders and files. Folders come back
// as paths ending in "/", files as "<folder><name>.pb". Every name that
// becomes a file or folder name (package names and account ids among them,
// some of which come from the sync server) must be a plain name: an empty
// name, ".", "..", or one holding "/" or NUL fails with a file error (-10).
//
// Failures leave an error in the slot (when given): -9 when there is no
// default directory, -10 (carrying the platform's error) for file errors.
// Thread-safe.
class BRDURL {
 public:
  // The shared root, created; excluded from backup once per process.
  static std::optional<std::string> sharedDirectoryWithError(
      platform::ErrorPtr* error);
  // sharedSubDirectoryWithName:error: root + name + "/", created.
  static std::optional<std::string> sharedSubDirectoryWithName(
      absl::string_view name, platform::ErrorPtr* error);
  // sharedSubDirectoryWithName:fileName:error: "<name>/<fileName>.pb" under
  // the shared root; the folder is created, the file is not.
  static std::optional<std::string> sharedSubDirectoryWithName(
      absl::string_view name, absl::string_view fileName,
      platform::ErrorPtr* error);
  // The local root (not created here).
  static std::optional<std::string> localDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> localSubDirectory(
      absl::string_view name, platform::ErrorPtr* error);
  static std::optional<std::string> localSubDirectory(
      absl::string_view name, absl::string_view fileName,
      platform::ErrorPtr* error);
  // "uncommitted/<account>/<package>.pb", the account folder created; an
  // empty or absent account is "logged_out".
  static std::optional<std::string> uncommittedURLForPackage(
      absl::string_view package,
      const std::optional<std::string>& obfuscatedAmbrelID,
      platform::ErrorPtr* error);

  // The record files of the shared folders "registration", "cross" and
  // "committed" and of the local "committed"; none when the folder cannot be
  // made.
  static std::optional<std::vector<std::string>> registrationURLsWithError(
      platform::ErrorPtr* error);
  static std::optional<std::vector<std::string>>
  crossExperimentTokenURLsWithError(platform::ErrorPtr* error);
  static std::optional<std::vector<std::string>> committedURLsWithError(
      platform::ErrorPtr* error);
  static std::optional<std::vector<std::string>> localCommittedURLsWithError(
      platform::ErrorPtr* error);
  // protoFilesAtURL:error: the folder's direct entries ending in ".pb"
  // (exactly), hidden ones skipped, in the platform's order (by byte value). A
  // folder that cannot be listed gives an empty list and a file error.
  static std::vector<std::string> protoFilesAtURL(const std::string& folder,
                                                  platform::ErrorPtr* error);

  // writeData:sharedDirectory:fileName:error: and
  // writeData:localDirectory:fileName:error: replace "<name>/<fileName>.pb"
  // atomically (a hidden temporary file in the same folder, then a rename).
  static bool writeDataToSharedDirectory(absl::string_view data,
                                         absl::string_view name,
                                         absl::string_view fileName,
                                         platform::ErrorPtr* error);
  static bool writeDataToLocalDirectory(absl::string_view data,
                                        absl::string_view name,
                                        absl::string_view fileName,
                                        platform::ErrorPtr* error);

  // The registrations of the given files, in order. Unreadable and empty
  // files are skipped; a corrupt one is skipped too, and when a slot is given
  // its parse error is left there and logged.
  static std::vector<experiments::brindle::ios::RegistrationData>
  registrationDataWithURLs(const std::vector<std::string>& urls,
                           platform::ErrorPtr* error);

  // "global/lock.pb" under the shared root, the folder created.
  static std::optional<std::string> syncerLockFile(platform::ErrorPtr* error);

  // Whether `name` may be a file or folder name of the store.
  static bool isValidPathComponent(absl::string_view name);

  // Forgets that the shared root was excluded from backup, which is asked
  // until it succeeds once per process (tests).
  static void ResetBackupExclusionForTesting();
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDURL_H_
