// Package registration and removal, and the log-source mapping.
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleBuildData.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::brindle::ios::CrossExperimentTokens;
using experiments::brindle::ios::LogSourceMapping;
using experiments::brindle::ios::RegistrationData;
using experiments::brindle::logging::ApplicationInfo;

// Each name labels a traced block. Its length is sizeof(name) - 1, without the NUL.
constexpr char kRegisterName[] =
    "-[BRDFlatFileBrindle registerPackage:version:logSources:params:quaverInfo:"
    "callback:]";
constexpr char kUnregisterName[] =
    "-[BRDFlatFileBrindle unregisterPackage:callback:]";
constexpr char kRuntimeASPName[] =
    "-[BRDFlatFileBrindle setRuntimeASPForPackage:runtimeASP:callback:]";

platform::FileManager& Files() {
  return platform::FileManager::defaultManager();
}

// Stores the package's registration record in the shared registration folder
// and answers completion with the write's error, or with none.
void StoreRegistration(const RegistrationData& registration,
                       const std::string& packageName,
                       platform::ErrorPtr& error,
                       const BRDErrorCallback& completion) {
  if (!BRDURL::writeDataToSharedDirectory(registration.SerializeAsString(),
                                          BRDURLRegistrationDirectory,
                                          packageName, &error)) {
    completion(std::move(error));
    return;
  }
  completion(nullptr);
}

// The folder's entries, hidden ones skipped; none with a file error when it
// cannot be listed.
std::optional<std::vector<std::string>> VisibleEntries(
    const std::string& folder, platform::ErrorPtr* error) {
  // A listing failure is moved into *error when the caller gave one, and then
  // BRDBrindleError::fileError is applied to that pointer.
  std::vector<std::string> entries;
  platform::ErrorPtr failure =
      Files().contentsOfDirectoryAtPath(folder, &entries);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    BRDBrindleError::fileError(error);
    return std::nullopt;
  }
  std::vector<std::string> visible;
  for (std::string& entry : entries) {
    // Empty names and names starting with '.' are dropped.
    if (!entry.empty() && entry[0] != '.') visible.push_back(std::move(entry));
  }
  return visible;
}

std::string BaseName(const std::string& path) {
  // Example: "/x/y/a-b.pb" gives "a-b.pb", and a path without '/' is returned whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a committed file of a multi-commit package, found by its "<package>-"
// prefix, belongs to that package: its name must be the package, "-" and the
// account its snapshot names. Package names may hold "-", so the prefix alone
// could match another package's files; only a file whose record cannot be
// read is judged by its name.
bool CommittedFileBelongsTo(const std::string& path, const std::string& name,
                            const std::string& package) {
  std::string bytes;
  ConfigurationSnapshot snapshot;
  // A file that cannot be read or parsed counts as the package's, so it is deleted.
  if (platform::ReadDataFromFile(path, &bytes) != nullptr ||
      !BRDParseRecord(bytes, snapshot, nullptr)) {
    return true;
  }
  // Example: for package "a" with account "u1", both "a-u1.pb" and "a-u1" match. The file
  // "a-b-u2.pb", holding account "u2" of package "a-b", is compared against "a-u2.pb" and is kept.
  return name == absl::StrCat(package, "-", snapshot.obfuscated_ambrel_id(),
                              ".pb") ||
         name == absl::StrCat(package, "-", snapshot.obfuscated_ambrel_id());
}

// Deletes the per-account committed files of a multi-commit package in one
// committed folder. False, with the listing's error, when the folder cannot
// be listed.
bool RemoveAccountCommitsIn(const std::string& folder,
                            const std::string& packageName,
                            platform::ErrorPtr* error) {
  const std::string prefix = absl::StrCat(packageName, "-");
  std::optional<std::vector<std::string>> entries =
      VisibleEntries(folder, error);
  if (!entries.has_value()) return false;
  for (const std::string& name : *entries) {
    const std::string path = folder + name;
    // The cheap prefix test runs first, so a record is read only for files that could belong to
    // the package.
    if (absl::StartsWith(name, prefix) &&
        CommittedFileBelongsTo(path, name, packageName)) {
      // Removal failures are ignored, so true means the folder was listed, not that every file was
      // deleted.
      static_cast<void>(Files().removeItemAtPath(path));
    }
  }
  return true;
}

// Whether a cross-token file found by its name ("<to>-<from>.pb") is one the
// package receives (`asReceiver`) or supplies, by its record when that can
// be read: names alone cannot tell "a-b" + "c" from "a" + "b-c".
bool CrossFileOfPackage(const std::string& path, const std::string& package,
                        bool asReceiver) {
  std::string bytes;
  CrossExperimentTokens tokens;
  // If the record cannot be read or names neither package, the name match alone decides, and the
  // caller deletes the file.
  if (platform::ReadDataFromFile(path, &bytes) != nullptr ||
      !BRDParseRecord(bytes, tokens, nullptr) ||
      (!tokens.has_from_config_package() && !tokens.has_to_config_package())) {
    return true;
  }
  // Example: for package "a-b", "a-b-c.pb" holding to "a-b" and from "c" is received, but one
  // holding to "a" and from "b-c" is not.
  return asReceiver ? tokens.to_config_package() == package
                    : tokens.from_config_package() == package;
}

}  // namespace

// This first reports an assertion failure for any log source below 1. On work_queue_ it reads the
// log-source mapping, lists the package under exactly the given sources, and rewrites the mapping
// only when that changes it. It then always rewrites the registration record. If the mapping
// cannot be read or written, it stops with that error before any registration is stored.
void BRDFlatFileBrindle::registerPackage(const std::string& packageName,
                                         int64_t version,
                                         const std::vector<int64_t>& logSources,
                                         std::optional<std::string> params,
                                         std::optional<std::string> quaverInfo,
                                         BRDErrorCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  for (int64_t source : logSources) {
    if (source < 1) {
      BRDReportAssertionFailure(__func__, __FILE__, __LINE__,
                                "Must pass a valid log source enum");
    }
  }
  BRDErrorCallback completion = ErrorCompletion(
      start, packageName, std::string(), logSources, kEventRegularRegister,
      [version](ApplicationInfo& info) {
        // The version logged with the event is narrowed to 32 bits. The record itself stores the
        // full value.
        info.set_package_version(static_cast<int32_t>(version));
      },
      std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kRegisterName, sizeof(kRegisterName) - 1, work_queue_,
      [self, packageName, version, logSources, params = std::move(params),
       quaverInfo = std::move(quaverInfo),
       completion = std::move(completion)]() mutable {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName("FlatFile-Register");
        }
        platform::ErrorPtr error;
        std::optional<LogSourceMapping> mapping =
            self->readLogSourceMappingWithError(&error);
        if (!mapping.has_value()) {
          completion(std::move(error));
          return;
        }
        // before is a copy taken for the change check below.
        const LogSourceMapping before = *mapping;
        // The package is first removed from every source's list. Sources left with an empty list
        // stay in the mapping.
        for (auto& [source, entry] : *mapping->mutable_entry()) {
          auto* packages = entry.mutable_config_package();
          std::vector<std::string> kept;
          for (const std::string& listed : *packages) {
            if (listed != packageName) kept.push_back(listed);
          }
          packages->Clear();
          for (std::string& listed : kept) packages->Add(std::move(listed));
        }
        // Each positive source gets the package appended. A source given twice lists it twice.
        for (int64_t source : logSources) {
          if (source <= 0) continue;
          (*mapping->mutable_entry())[static_cast<int32_t>(source)]
              .add_config_package(packageName);
        }
        // Example: if source 5 listed only "p" and "p" registers again with {5}, the mapping is
        // unchanged, so it is not written and the token cache is kept.
        if (!tallyline::RecordsEqual(*mapping, before)) {
          if (!BRDURL::writeDataToLocalDirectory(
                  mapping->SerializeAsString(), BRDURLLogSourcesDirectory,
                  BRDURLLogSourcesFileName, &error)) {
            completion(std::move(error));
            return;
          }
          self->invalidateTokenCache();
        }
        // The registration is written even when the mapping did not change, which refreshes the
        // registration time, the bundle id and the build data.
        RegistrationData registration;
        registration.set_config_package(packageName);
        registration.set_version_code(version);
        if (params.has_value())
          registration.set_application_properties(*params);
        registration.set_bundle_id(platform::Bundle::Main()->identifier());
        registration.set_registration_time_seconds(
            absl::ToUnixSeconds(self->clock_->now()));
        registration.set_baseline_cl(
            BRDBrindleBuildData::baselineChangelistAsInt());
        if (quaverInfo.has_value()) registration.set_quaver_info(*quaverInfo);
        StoreRegistration(registration, packageName, error, completion);
      });
}

void BRDFlatFileBrindle::registerPackage(const std::string& packageName,
                                         int64_t version,
                                         const std::vector<int64_t>& logSources,
                                         std::optional<std::string> params,
                                         BRDErrorCallback callback) {
  registerPackage(packageName, version, logSources, std::move(params),
                  std::nullopt, std::move(callback));
}

void BRDFlatFileBrindle::registerPackage(const std::string& packageName,
                                         const std::vector<int64_t>& logSources,
                                         std::optional<std::string> params,
                                         BRDErrorCallback callback) {
  // The version defaults to the app version at standard width, and no quaver info is passed.
  registerPackage(
      packageName, BRDBrindleUtil::appVersionAsIntegerWithStandardWidth(),
      logSources, std::move(params), std::nullopt, std::move(callback));
}

// On work_queue_ this deletes the registration record first, failing with NotRegistered when there
// is none. It then removes the uncommitted, committed and cross-token files. All three cleanup
// steps run even if one fails.
void BRDFlatFileBrindle::unregisterPackage(const std::string& packageName,
                                           BRDErrorCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  BRDErrorCallback completion =
      ErrorCompletion(start, packageName, std::string(), {}, kEventUnregister,
                      nullptr, std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kUnregisterName, sizeof(kUnregisterName) - 1, work_queue_,
      [self, packageName, completion = std::move(completion)] {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName("FlatFile-Unregister");
        }
        platform::ErrorPtr error;
        std::optional<std::string> url = BRDURL::sharedSubDirectoryWithName(
            BRDURLRegistrationDirectory, packageName, &error);
        if (!url.has_value()) {
          completion(std::move(error));
          return;
        }
        if (!Files().fileExistsAtPath(*url)) {
          BRDBrindleError::error(&error, BRDBrindleErrorCodeNotRegistered);
          completion(std::move(error));
          return;
        }
        error = Files().removeItemAtPath(*url);
        if (error != nullptr) {
          BRDBrindleError::fileError(&error);
          completion(std::move(error));
          return;
        }
        self->invalidateTokenCache();
        platform::ErrorPtr last;
        platform::ErrorPtr step;
        // step is reset before each step, so an error only carries over if its own step failed.
        // last ends as the latest failing step's error. For example, if the uncommitted and cross
        // steps both fail, the caller gets the cross error.
        if (!self->removeUncommittedSnapshotsForPackage(packageName, &step)) {
          last = step;
        }
        step = nullptr;
        if (!self->removeCommittedSnapshotsForPackage(packageName, &step)) {
          last = step;
        }
        step = nullptr;
        if (!self->removeCommittedCrossTokensForPackage(packageName, &step)) {
          last = step;
        }
        // The registration is already gone at this point, so a failed cleanup still leaves the
        // package unregistered.
        completion(std::move(last));
      });
}

bool BRDFlatFileBrindle::packageRegistered(const std::string& packageName,
                                           platform::ErrorPtr* error) {
  // This runs synchronously on the calling thread. A failed path lookup gives false with the
  // lookup's error set.
  std::optional<std::string> url = BRDURL::sharedSubDirectoryWithName(
      BRDURLRegistrationDirectory, packageName, error);
  return url.has_value() && Files().fileExistsAtPath(*url);
}

// This reads the whole registration record, changes only its runtime properties, and writes it
// back. An empty runtimeASP clears the field.
void BRDFlatFileBrindle::setRuntimeASPForPackage(
    const std::string& packageName, std::optional<std::string> runtimeASP,
    BRDErrorCallback callback) {
  const int64_t start = clock_->currentTimeMilliseconds();
  BRDErrorCallback completion = ErrorCompletion(
      start, packageName, std::string(), {}, kEventSetAppSpecificProperties,
      nullptr, std::move(callback));
  std::shared_ptr<BRDFlatFileBrindle> self = shared_from_this();
  _chn_dispatch_async_named_cstr(
      kRuntimeASPName, sizeof(kRuntimeASPName) - 1, work_queue_,
      [self, packageName, runtimeASP = std::move(runtimeASP),
       completion = std::move(completion)] {
        if (self->logger_ != nullptr) {
          self->logger_->increaseCounterWithName(
              "FlatFile-setRuntimeASPForPackage");
        }
        platform::ErrorPtr error;
        std::optional<std::string> url = BRDURL::sharedSubDirectoryWithName(
            BRDURLRegistrationDirectory, packageName, &error);
        if (!url.has_value()) {
          completion(std::move(error));
          return;
        }
        std::string bytes;
        RegistrationData registration;
        // A missing, unreadable or unparseable record is reported as NotRegistered.
        if (!Files().fileExistsAtPath(*url) ||
            platform::ReadDataFromFile(*url, &bytes) != nullptr ||
            !BRDParseRecord(bytes, registration, nullptr)) {
          BRDBrindleError::error(&error, BRDBrindleErrorCodeNotRegistered);
          completion(std::move(error));
          return;
        }
        if (runtimeASP.has_value()) {
          registration.set_runtime_application_properties(*runtimeASP);
        } else {
          registration.clear_runtime_application_properties();
        }
        StoreRegistration(registration, packageName, error, completion);
      });
}

void BRDFlatFileBrindle::clearRuntimeASPForPackage(
    const std::string& packageName, BRDErrorCallback callback) {
  setRuntimeASPForPackage(packageName, std::nullopt, std::move(callback));
}

std::optional<LogSourceMapping>
BRDFlatFileBrindle::readLogSourceMappingWithError(platform::ErrorPtr* error) {
  // If the path lookup fails, the lookup error is returned with no mapping.
  std::optional<std::string> url = BRDURL::localSubDirectory(
      BRDURLLogSourcesDirectory, BRDURLLogSourcesFileName, error);
  if (!url.has_value()) return std::nullopt;
  LogSourceMapping mapping;
  // A mapping file that does not exist yet gives an empty mapping, which a first registration then
  // fills.
  if (!Files().fileExistsAtPath(*url)) return mapping;
  std::string bytes;
  platform::ErrorPtr failure = platform::ReadDataFromFile(*url, &bytes);
  if (failure != nullptr) {
    if (error != nullptr) *error = std::move(failure);
    BRDBrindleError::fileError(error);
    return std::nullopt;
  }
  // The parse error is written by BRDParseRecord into *error.
  if (!BRDParseRecord(bytes, mapping, error)) return std::nullopt;
  return mapping;
}

bool BRDFlatFileBrindle::removeUncommittedSnapshotsForPackage(
    const std::string& packageName, platform::ErrorPtr* error) {
  std::optional<std::string> folder =
      BRDURL::sharedSubDirectoryWithName(BRDURLUncommittedDirectory, error);
  if (!folder.has_value()) return false;
  std::optional<std::vector<std::string>> entries =
      VisibleEntries(*folder, error);
  if (!entries.has_value()) return false;
  // This check comes after the listing, so a listing failure is still reported. A name that is not
  // a single path component cannot name a file here, so true is returned without deleting
  // anything.
  if (!BRDURL::isValidPathComponent(packageName)) return true;
  // Each visible entry is treated as a subfolder that may hold "<package>.pb". Removal errors are
  // ignored.
  for (const std::string& entry : *entries) {
    const std::string path =
        absl::StrCat(*folder, entry, "/", packageName, ".pb");
    if (Files().fileExistsAtPath(path)) {
      static_cast<void>(Files().removeItemAtPath(path));
    }
  }
  return true;
}

bool BRDFlatFileBrindle::removeCommittedSnapshotsForPackage(
    const std::string& packageName, platform::ErrorPtr* error) {
  // A multi-commit package has one committed file per account in both the local and shared
  // folders, so each folder is scanned for files whose records name the package.
  if (BRDBrindleUtil::brd_isMultiCommitPackage(packageName)) {
    std::optional<std::string> local =
        BRDURL::localSubDirectory(BRDURLCommittedDirectory, error);
    if (!local.has_value()) return false;
    // The local folder is made on first write; none yet means nothing to do.
    if (Files().fileExistsAtPath(*local) &&
        !RemoveAccountCommitsIn(*local, packageName, error)) {
      return false;
    }
    std::optional<std::string> shared =
        BRDURL::sharedSubDirectoryWithName(BRDURLCommittedDirectory, error);
    // Unlike the local folder, the shared folder is listed without an existence check, so a
    // listing failure there returns false.
    if (!shared.has_value()) return false;
    return RemoveAccountCommitsIn(*shared, packageName, error);
  }
  // For a single-commit package, each folder holds one file named after the package. Both path
  // lookups write to the same error, so the second lookup's error can replace the first's.
  std::optional<std::string> local =
      BRDURL::localSubDirectory(BRDURLCommittedDirectory, packageName, error);
  std::optional<std::string> shared = BRDURL::sharedSubDirectoryWithName(
      BRDURLCommittedDirectory, packageName, error);
  if (local.has_value() && Files().fileExistsAtPath(*local)) {
    static_cast<void>(Files().removeItemAtPath(*local));
  }
  if (shared.has_value() && Files().fileExistsAtPath(*shared)) {
    static_cast<void>(Files().removeItemAtPath(*shared));
  }
  // True only when both paths could be found. Failed deletions are not reported.
  return local.has_value() && shared.has_value();
}

bool BRDFlatFileBrindle::removeCommittedCrossTokensForPackage(
    const std::string& packageName, platform::ErrorPtr* error) {
  std::optional<std::string> folder =
      BRDURL::sharedSubDirectoryWithName(BRDURLCrossDirectory, error);
  if (!folder.has_value()) return false;
  // Files the package receives start with "<package>-", and files it supplies end with
  // "-<package>.pb". Both kinds are removed, with each match confirmed by the record when it can
  // be read.
  const std::string prefix = absl::StrCat(packageName, "-");
  const std::string suffix = absl::StrCat("-", packageName, ".pb");
  for (const std::string& path : BRDURL::protoFilesAtURL(*folder, nullptr)) {
    const std::string name = BaseName(path);
    if ((absl::StartsWith(name, prefix) &&
         CrossFileOfPackage(path, packageName, /*asReceiver=*/true)) ||
        (absl::EndsWith(name, suffix) &&
         CrossFileOfPackage(path, packageName, /*asReceiver=*/false))) {
      // Removal errors are ignored, so true only means the cross folder was found.
      static_cast<void>(Files().removeItemAtPath(path));
    }
  }
  return true;
}
