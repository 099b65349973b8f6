/*
 * Builds every folder and file path of the flag store and does its record writes, listings and
 * registration reads. Paths are plain strings: folders end in "/", and record files are
 * "<folder><name>.pb". Shared paths start from brd_defaultBrindleDirectory plus
 * "BRDBrindle/flat_file/", and local ones from the caches folder plus
 * "BRDBrindle/flat_file_local/". Each public method checks the names it is given, then chains the
 * helpers: root, then SubDirectory, then FileIn. An absent optional from one step passes through
 * the next untouched, so the error of the first failing step stays in the slot. The first time the
 * shared root is found and made, it is marked excluded from backup under a process-wide mutex.
 */
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"

#include <cerrno>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/backup_exclusion.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

using experiments::brindle::ios::RegistrationData;

// Joined below the default directory and the caches folder to give the shared root
// "<dir>/BRDBrindle/flat_file/" and the local root "<caches>/BRDBrindle/flat_file_local/".
constexpr absl::string_view kStoreDirectory = "BRDBrindle";
constexpr absl::string_view kSharedDirectory = "flat_file";
constexpr absl::string_view kLocalDirectory = "flat_file_local";
// Matched case-sensitively by protoFilesAtURL, so "b.PB" is not treated as a record file.
constexpr absl::string_view kRecordExtension = ".pb";
// Owner read/write, group and others read-only, for every record file written here.
constexpr mode_t kRecordFileMode = 0644;

// Process-wide record of whether the shared root was marked. `done` is set only after a successful
// mark, so a failed mark is tried again on later calls.
struct BackupExclusion {
  base::Mutex mu;
  bool done ABSL_GUARDED_BY(mu) = false;
};

// Allocated on first use and never deleted, so it is never destroyed at exit while other code may
// still reach it. Initialisation of the function-local static happens once, even with concurrent
// first callers.
BackupExclusion& TheBackupExclusion() {
  static auto* exclusion = new BackupExclusion;
  return *exclusion;
}

// Puts `cause` in the slot and turns it into a file error.
bool FileError(platform::ErrorPtr cause, platform::ErrorPtr* error) {
  // With a null slot the cause is dropped. Otherwise fileError finds it in the slot, and the tests
  // read it back under the underlying-error key. The result of fileError is what callers return as
  // their failure value.
  if (error != nullptr) *error = std::move(cause);
  return BRDBrindleError::fileError(error);
}

// A rejected name gives EINVAL wrapped as a file error, before any folder is created.
bool CheckComponent(absl::string_view name, platform::ErrorPtr* error) {
  if (BRDURL::isValidPathComponent(name)) return true;
  return FileError(platform::Error::FromErrno(EINVAL), error);
}

// Appends "/" only when missing: "/tmp" becomes "/tmp/", "/tmp/" stays as it is, and "" becomes
// "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Returns the path unchanged when the folder exists or was created, so the result can be chained
// into FileIn or SubDirectory.
std::optional<std::string> MakeFolder(std::string folder,
                                      platform::ErrorPtr* error) {
  platform::ErrorPtr cause;
  if (!BRDBrindleUtil::brd_createDirectoryIfMissing(folder, &cause)) {
    FileError(std::move(cause), error);
    return std::nullopt;
  }
  return folder;
}

// An absent root passes on as absent without touching the slot, keeping the error of the step that
// failed. The name is checked before anything is created.
std::optional<std::string> SubDirectory(const std::optional<std::string>& root,
                                        absl::string_view name,
                                        platform::ErrorPtr* error) {
  if (!root.has_value() || !CheckComponent(name, error)) return std::nullopt;
  return MakeFolder(absl::StrCat(*root, name, "/"), error);
}

// Does not create the file. With folder ".../committed/" and name "p", the result is
// ".../committed/p.pb".
std::optional<std::string> FileIn(const std::optional<std::string>& folder,
                                  absl::string_view fileName,
                                  platform::ErrorPtr* error) {
  if (!folder.has_value() || !CheckComponent(fileName, error))
    return std::nullopt;
  return absl::StrCat(*folder, fileName, kRecordExtension);
}

// The lock is held across the platform call, so two threads never mark at the same time. A failure
// leaves `done` false, so the next call logs and tries again. The caller's slot is never touched,
// because a failed mark does not stop the root from being returned.
void ExcludeFromBackupOnce(const std::string& root) {
  BackupExclusion& exclusion = TheBackupExclusion();
  base::MutexLock lock(exclusion.mu);
  if (exclusion.done) return;
  platform::ErrorPtr failure = platform::SetExcludedFromBackup(root, true);
  if (failure == nullptr) {
    exclusion.done = true;
    return;
  }
  platform::logger::Log(
      platform::logger::Level::kError, __func__,
      "Failed to exclude existing Brindle flat file folder from back up: %@",
      failure);
}

// An absent path means an earlier step already failed and filled the slot, so this only returns
// false.
bool WriteRecordFile(const std::optional<std::string>& path,
                     absl::string_view data, platform::ErrorPtr* error) {
  if (!path.has_value()) return false;
  platform::ErrorPtr failure =
      platform::WriteDataToFileAtomically(*path, data, kRecordFileMode);
  if (failure != nullptr) return FileError(std::move(failure), error);
  return true;
}

// Absent only when the folder could not be made. A folder that exists but cannot be listed gives a
// present, empty list with a file error.
std::optional<std::vector<std::string>> Listing(
    const std::optional<std::string>& folder, platform::ErrorPtr* error) {
  if (!folder.has_value()) return std::nullopt;
  return BRDURL::protoFilesAtURL(*folder, error);
}

}  // namespace

// For example, "p#@app-acct" and "com.x.a" pass, while "", ".", "..", "a/b" and a name with an
// embedded NUL fail.
bool BRDURL::isValidPathComponent(absl::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == absl::string_view::npos &&
         name.find('\0') == absl::string_view::npos;
}

std::optional<std::string> BRDURL::sharedDirectoryWithError(
    platform::ErrorPtr* error) {
  std::optional<std::string> directory =
      BRDBrindleUtil::brd_defaultBrindleDirectory();
  // A missing default directory is error -9, which keeps it apart from the -10 file errors of the
  // later steps.
  if (!directory.has_value()) {
    BRDBrindleError::error(error, BRDBrindleErrorCodeNoDirectory);
    return std::nullopt;
  }
  std::optional<std::string> root =
      MakeFolder(absl::StrCat(WithSlash(*directory), kStoreDirectory, "/",
                              kSharedDirectory, "/"),
                 error);
  // Marked only once the root exists. A failed mark is logged, and the root is still returned.
  if (root.has_value()) ExcludeFromBackupOnce(*root);
  return root;
}

std::optional<std::string> BRDURL::sharedSubDirectoryWithName(
    absl::string_view name, platform::ErrorPtr* error) {
  // Checked here as well as in SubDirectory, so a rejected name never causes the shared root to be
  // created first.
  if (!CheckComponent(name, error)) return std::nullopt;
  return SubDirectory(sharedDirectoryWithError(error), name, error);
}

std::optional<std::string> BRDURL::sharedSubDirectoryWithName(
    absl::string_view name, absl::string_view fileName,
    platform::ErrorPtr* error) {
  // The file name is checked before the folder name. With two bad names, the slot holds the file
  // name's error and no folder is made.
  if (!CheckComponent(fileName, error)) return std::nullopt;
  return FileIn(sharedSubDirectoryWithName(name, error), fileName, error);
}

std::optional<std::string> BRDURL::localDirectoryWithError(
    platform::ErrorPtr* error) {
  std::string caches;
  platform::ErrorPtr failure =
      platform::FileManager::defaultManager().URLForDirectory(
          platform::SearchPathDirectory::kCachesDirectory, /*create=*/true,
          &caches);
  if (failure != nullptr) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Could not create Brindle cache directory");
    FileError(std::move(failure), error);
    return std::nullopt;
  }
  // Only the caches folder itself was asked to be created; this path below it is returned without
  // being created.
  return absl::StrCat(WithSlash(caches), kStoreDirectory, "/", kLocalDirectory,
                      "/");
}

std::optional<std::string> BRDURL::localSubDirectory(
    absl::string_view name, platform::ErrorPtr* error) {
  if (!CheckComponent(name, error)) return std::nullopt;
  return SubDirectory(localDirectoryWithError(error), name, error);
}

std::optional<std::string> BRDURL::localSubDirectory(
    absl::string_view name, absl::string_view fileName,
    platform::ErrorPtr* error) {
  if (!CheckComponent(fileName, error)) return std::nullopt;
  return FileIn(localSubDirectory(name, error), fileName, error);
}

std::optional<std::string> BRDURL::uncommittedURLForPackage(
    absl::string_view package,
    const std::optional<std::string>& obfuscatedAmbrelID,
    platform::ErrorPtr* error) {
  // An absent or empty account id falls back to "logged_out". So "acct" gives
  // "uncommitted/acct/p.pb", while "" and none both give "uncommitted/logged_out/p.pb".
  const absl::string_view account =
      obfuscatedAmbrelID.has_value() && !obfuscatedAmbrelID->empty()
          ? absl::string_view(*obfuscatedAmbrelID)
          : BRDURLLoggedOutAccountDirectory;
  // Both names are checked before the "uncommitted" folder is made, so a bad package or account
  // creates nothing.
  if (!CheckComponent(package, error) || !CheckComponent(account, error))
    return std::nullopt;
  std::optional<std::string> uncommitted =
      sharedSubDirectoryWithName(BRDURLUncommittedDirectory, error);
  // Creates the account folder but not the package file.
  return FileIn(SubDirectory(uncommitted, account, error), package, error);
}

std::optional<std::vector<std::string>> BRDURL::registrationURLsWithError(
    platform::ErrorPtr* error) {
  return Listing(sharedSubDirectoryWithName(BRDURLRegistrationDirectory, error),
                 error);
}

std::optional<std::vector<std::string>>
BRDURL::crossExperimentTokenURLsWithError(platform::ErrorPtr* error) {
  return Listing(sharedSubDirectoryWithName(BRDURLCrossDirectory, error),
                 error);
}

std::optional<std::vector<std::string>> BRDURL::committedURLsWithError(
    platform::ErrorPtr* error) {
  return Listing(sharedSubDirectoryWithName(BRDURLCommittedDirectory, error),
                 error);
}

std::optional<std::vector<std::string>> BRDURL::localCommittedURLsWithError(
    platform::ErrorPtr* error) {
  return Listing(localSubDirectory(BRDURLCommittedDirectory, error), error);
}

std::vector<std::string> BRDURL::protoFilesAtURL(const std::string& folder,
                                                 platform::ErrorPtr* error) {
  std::vector<std::string> names;
  std::vector<std::string> files;
  platform::ErrorPtr failure =
      platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder,
                                                                        &names);
  // The listing error becomes a file error, and an empty list, not an absent one, is returned.
  if (failure != nullptr) {
    FileError(std::move(failure), error);
    return files;
  }
  // Entries come back as bare names, so the prefix is joined with exactly one slash whether or not
  // the caller's folder ends in "/".
  const std::string prefix = WithSlash(folder);
  for (const std::string& name : names) {
    // Hidden entries are skipped, and with them the temporary files of writes
    // in progress.
    if (name.empty() || name.front() == '.') continue;
    // The extension is what follows the last dot, so the name must have more
    // than ".pb".
    if (name.size() <= kRecordExtension.size() ||
        !absl::EndsWith(name, kRecordExtension)) {
      continue;
    }
    files.push_back(absl::StrCat(prefix, name));
  }
  return files;
}

bool BRDURL::writeDataToSharedDirectory(absl::string_view data,
                                        absl::string_view name,
                                        absl::string_view fileName,
                                        platform::ErrorPtr* error) {
  // A bad name or file name fails before any write. WriteRecordFile then sees an absent path, so
  // the slot keeps the name error.
  return WriteRecordFile(sharedSubDirectoryWithName(name, fileName, error),
                         data, error);
}

bool BRDURL::writeDataToLocalDirectory(absl::string_view data,
                                       absl::string_view name,
                                       absl::string_view fileName,
                                       platform::ErrorPtr* error) {
  return WriteRecordFile(localSubDirectory(name, fileName, error), data, error);
}

std::vector<RegistrationData> BRDURL::registrationDataWithURLs(
    const std::vector<std::string>& urls, platform::ErrorPtr* error) {
  std::vector<RegistrationData> registrations;
  for (const std::string& url : urls) {
    std::string bytes;
    // Unreadable and empty files are skipped without touching the slot, and empty ones never reach
    // the parser.
    if (platform::ReadDataFromFile(url, &bytes) != nullptr || bytes.empty())
      continue;
    RegistrationData registration;
    platform::ErrorPtr parse_error;
    if (!BRDParseRecord(bytes, registration, &parse_error)) {
      // Each corrupt file overwrites the slot, so after several only the last parse error remains.
      // Without a slot, nothing is logged.
      if (error != nullptr) {
        *error = parse_error;
        platform::logger::Log(platform::logger::Level::kError, __func__,
                              "Corrupt Brindle registration: %@", parse_error);
      }
      continue;
    }
    registrations.push_back(std::move(registration));
  }
  return registrations;
}

// Resolves to "<shared root>/global/lock.pb", creating "global/" but not the lock file.
std::optional<std::string> BRDURL::syncerLockFile(platform::ErrorPtr* error) {
  return sharedSubDirectoryWithName(BRDURLGlobalDirectory, BRDURLLockFileName,
                                    error);
}

// Takes the same lock as ExcludeFromBackupOnce, so a reset cannot interleave with a mark in
// progress.
void BRDURL::ResetBackupExclusionForTesting() {
  BackupExclusion& exclusion = TheBackupExclusion();
  base::MutexLock lock(exclusion.mu);
  exclusion.done = false;
}
