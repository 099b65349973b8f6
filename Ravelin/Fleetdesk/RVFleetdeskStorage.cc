/*
 * Keeps the machine's device-management state: the enrolment token (managed preferences under each
 * key, then the token file), the DM token (read from its file while none is held), the serial
 * number used as device id, and a directory of cached policy replies. On an object, lookups run
 * under its mutex through the *Locked steps, which the public load methods only wrap, so no locked
 * step takes the lock twice. The device id lives in one process-wide string behind a separate
 * mutex. Writing policies ends by pruning the cache root to the entries kept, and each
 * cached-policy read first checks, through a fresh object, that the device is not deregistered.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "Ravelin/Fleetdesk/FleetdeskText.h"
#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Shared/RVAssertionReport.h"
#include "Ravelin/Shared/RVPaths.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/value.h"
#include "platform/system/managed_preferences.h"
#include "platform/system/platform_expert.h"
#include "platform/updater/error.h"
#include "platform/updater/logging.h"

namespace {

using platform::ErrorPtr;

// Tags naming each operation, passed as the function name to every log line and assertion report
// that operation makes.
constexpr char kLoadEnrollmentTokenFromPolicy[] =
    "-[RVFleetdeskStorage loadEnrollmentTokenFromPolicy:]";
constexpr char kLoadEnrollmentTokenFromFile[] =
    "-[RVFleetdeskStorage loadEnrollmentTokenFromFile]";
constexpr char kLoadStringTokenFromFile[] =
    "-[RVFleetdeskStorage loadStringTokenFromFile:]";
constexpr char kLoadDmTokenFromFile[] =
    "-[RVFleetdeskStorage loadDmTokenFromFile]";
constexpr char kStoreToken[] = "+[RVFleetdeskStorage storeToken:toFile:]";
constexpr char kStoreFleetdeskToken[] =
    "+[RVFleetdeskStorage storeFleetdeskToken:]";
constexpr char kDeregisterDevice[] = "-[RVFleetdeskStorage deregisterDevice]";
constexpr char kDeleteFleetdeskToken[] =
    "-[RVFleetdeskStorage deleteFleetdeskToken]";
constexpr char kDeviceID[] = "+[RVFleetdeskStorage deviceID]";
constexpr char kPersistPolicies[] = "+[RVFleetdeskStorage persistPolicies:]";
constexpr char kDeleteObsoletePolicies[] =
    "+[RVFleetdeskStorage deleteObsoletePoliciesNotInPolicySet:]";
constexpr char kLoadPolicyData[] = "+[RVFleetdeskStorage loadPolicyData:]";
constexpr char kLoadCachedPolicyInfo[] =
    "+[RVFleetdeskStorage loadCachedPolicyInfo]";
constexpr char kLoadTarrantPolicies[] =
    "-[RVFleetdeskStorage loadTarrantPolicies]";
constexpr char kDeleteAllPolicies[] = "+[RVFleetdeskStorage deleteAllPolicies]";

// Token files and cache entries are for their owner's eyes only.
constexpr mode_t kOwnerOnly = 0600;

// Logs through the wrapped form of `error`; when wrapping yields nothing, nothing is logged.
void LogError(const ErrorPtr& error, const char* function) {
  if (auto wrapped = RVError::errorWithError(error)) {
    wrapped->logWithFunctionName(function);
  }
}

// lstat does not follow a symbolic link, so a link counts as present even when its target is
// missing; any failure, not only a missing path, answers false.
bool ExistsAt(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The device id, process-wide: found once, then kept.
base::Mutex& DeviceIDMutex() {
  // Allocated once and never freed, so the lock outlives static destruction and stays usable
  // during process exit.
  static auto* mutex = new base::Mutex;
  return *mutex;
}

// Empty means not yet found; the annotation lets clang's thread-safety analysis check that callers
// hold DeviceIDMutex().
std::string& CachedDeviceID() ABSL_EXCLUSIVE_LOCKS_REQUIRED(DeviceIDMutex()) {
  static auto* id = new std::string;
  return *id;
}

// Only the policy types go to the log, never the policy bytes.
platform::Value ListOfKeys(const std::map<std::string, std::string>& map) {
  platform::Value::Array keys;
  for (const auto& [key, bytes] : map) keys.emplace_back(key);
  return platform::Value(std::move(keys));
}

}  // namespace

// Each call makes a fresh object with no tokens held, so whatever it answers comes from the files
// at that moment.
std::shared_ptr<RVFleetdeskStorage> RVFleetdeskStorage::instance() {
  return std::make_shared<RVFleetdeskStorage>();
}

// Enrolment token.

std::optional<std::string> RVFleetdeskStorage::enrollmentToken() {
  base::MutexLock lock(mutex_);
  // The lookup runs only while no source is recorded: once a preference or the file supplied a
  // token it stays, and a failed lookup is tried again on the next call.
  if (enrollmentTokenSource_.load() == RVEnrollmentTokenSourceNone) {
    // Keys are tried in their listed order and the first forced, valid one wins; for example, with
    // the first key unset and the second forced to a UUID, the second is used and the token file
    // is never read.
    for (absl::string_view key : kEnrollmentTokenKeys) {
      if (loadEnrollmentTokenFromPolicyLocked(key)) return enrollmentToken_;
    }
    loadEnrollmentTokenFromFileLocked();
  }
  return enrollmentToken_;
}

bool RVFleetdeskStorage::loadEnrollmentTokenFromPolicy(absl::string_view key) {
  base::MutexLock lock(mutex_);
  return loadEnrollmentTokenFromPolicyLocked(key);
}

bool RVFleetdeskStorage::loadEnrollmentTokenFromPolicyLocked(
    absl::string_view key) {
  // Only reports the held token; the load still goes ahead and may replace it.
  if (!enrollmentToken_.value_or("").empty()) {
    RVReportAssertionFailure(kLoadEnrollmentTokenFromPolicy, __FILE__, __LINE__,
                             "Loading a device enrollment token while one is "
                             "already held.");
  }
  std::optional<platform::Value> value =
      platform::PreferencesCopyAppValue(key, kManagedPreferencesDomain);
  if (!value.has_value()) {
    RVLogDebug(kLoadEnrollmentTokenFromPolicy,
               "No device enrollment token found in policy.");
    return false;
  }
  // A value that is present but not forced is ignored, the same as no value at all.
  if (!platform::PreferencesAppValueIsForced(key, kManagedPreferencesDomain)) {
    RVLogDebug(kLoadEnrollmentTokenFromPolicy,
               "Device enrollment token found, but not forced to current "
               "user, ignored.");
    return false;
  }
  if (!value->is_string()) {
    RVLogError(kLoadEnrollmentTokenFromPolicy,
               "Unexpected enrollment token policy: string type expected.");
    return false;
  }
  const std::string& token = *value->string_value();
  if (token.empty()) {
    RVLogDebug(kLoadEnrollmentTokenFromPolicy,
               "No valid device enrollment token policy found.");
    return false;
  }
  // Policy values are taken as they are, without trimming.
  if (!validateEnrollmentToken(token)) {
    RVLogError(kLoadEnrollmentTokenFromPolicy,
               "Device enrollment token from policy is not in valid format.");
    return false;
  }
  // The token is set before the source; the source is atomic so enrollmentTokenSource() can read
  // it without the lock.
  enrollmentToken_ = token;
  enrollmentTokenSource_.store(RVEnrollmentTokenSourcePolicy);
  RVLogInfo(kLoadEnrollmentTokenFromPolicy,
            "Device enrollment token loaded from policy.");
  return true;
}

bool RVFleetdeskStorage::loadEnrollmentTokenFromFile() {
  base::MutexLock lock(mutex_);
  return loadEnrollmentTokenFromFileLocked();
}

bool RVFleetdeskStorage::loadEnrollmentTokenFromFileLocked() {
  if (!enrollmentToken_.value_or("").empty()) {
    RVReportAssertionFailure(kLoadEnrollmentTokenFromFile, __FILE__, __LINE__,
                             "Loading a device enrollment token while one is "
                             "already held.");
  }
  // Without a path the token stays unset and the outcome is the same as a missing file.
  const std::optional<std::string> path = RVPaths::deviceEnrollmentTokenPath();
  std::optional<std::string> token;
  if (path.has_value()) token = loadStringTokenFromFile(*path);
  if (!token.has_value() || token->empty()) {
    RVLogDebug(kLoadEnrollmentTokenFromFile,
               "No device enrollment token file found.");
    return false;
  }
  if (!validateEnrollmentToken(*token)) {
    RVLogError(kLoadEnrollmentTokenFromFile,
               "Device enrollment token loaded from file %@ is not in valid "
               "format.",
               *path);
    return false;
  }
  enrollmentToken_ = std::move(token);
  enrollmentTokenSource_.store(RVEnrollmentTokenSourceFile);
  RVLogInfo(kLoadEnrollmentTokenFromFile,
            "Device enrollment token loaded from file %@.", *path);
  return true;
}

// Answers nothing for a missing file, a read failure, or text that is empty after trimming; bytes
// that are not valid UTF-8 are treated as empty, so such a file is ignored like a blank one.
std::optional<std::string> RVFleetdeskStorage::loadStringTokenFromFile(
    const std::string& path) {
  // Checking existence first lets a missing file be logged as info rather than as a read error.
  if (!ExistsAt(path)) {
    RVLogInfo(kLoadStringTokenFromFile, "Token file %@ not found.", path);
    return std::nullopt;
  }
  std::string bytes;
  if (ErrorPtr error = platform::ReadDataFromFile(path, &bytes)) {
    RVLogError(kLoadStringTokenFromFile,
               "Failed to load device registration token, %@", error);
    return std::nullopt;
  }
  const absl::string_view text = fleetdesk::IsValidUTF8(bytes)
                                     ? fleetdesk::TrimBlanksAndTabs(bytes)
                                     : absl::string_view();
  if (text.empty()) {
    RVLogInfo(kLoadStringTokenFromFile,
              "Token file %@ is ignored as it holds no valid token.", path);
    return std::nullopt;
  }
  return std::string(text);
}

bool RVFleetdeskStorage::validateEnrollmentToken(absl::string_view token) {
  return fleetdesk::IsUUIDString(token);
}

// DM token.

std::optional<std::string> RVFleetdeskStorage::fleetdeskToken() {
  base::MutexLock lock(mutex_);
  // Both a missing and an empty token trigger a read, so after deleteFleetdeskToken() each call
  // reads the file again; the emptied file yields nothing and the token stays empty.
  if (dmToken_.value_or("").empty()) loadDmTokenFromFileLocked();
  return dmToken_;
}

bool RVFleetdeskStorage::loadDmTokenFromFile() {
  base::MutexLock lock(mutex_);
  return loadDmTokenFromFileLocked();
}

bool RVFleetdeskStorage::loadDmTokenFromFileLocked() {
  if (!dmToken_.value_or("").empty()) {
    RVReportAssertionFailure(kLoadDmTokenFromFile, __FILE__, __LINE__,
                             "Loading a device management token while one is "
                             "already held.");
  }
  ErrorPtr error;
  const std::optional<std::string> path =
      RVPaths::fleetdeskTokenPathWithError(&error);
  // The lookup's error is logged and the held token is left as it was.
  if (!path.has_value()) {
    RVLogError(kLoadDmTokenFromFile,
               "Failed to find device management token file path, %@", error);
    return false;
  }
  std::optional<std::string> token = loadStringTokenFromFile(*path);
  if (!token.has_value() || token->empty()) {
    RVLogInfo(kLoadDmTokenFromFile, "No device management token.");
    return false;
  }
  dmToken_ = std::move(token);
  RVLogInfo(kLoadDmTokenFromFile, "Device management token loaded.");
  return true;
}

bool RVFleetdeskStorage::deviceIsDeregistered() {
  // May read the token file first, through fleetdeskToken(); the device counts as deregistered
  // only while the held token equals the marker exactly.
  return fleetdeskToken() == kInvalidDMToken;
}

bool RVFleetdeskStorage::storeToken(absl::string_view token,
                                    const std::string& path) {
  // Checked before writing, so no token file is written with bytes that are not UTF-8; the write
  // then replaces the whole file at once with owner-only permissions.
  if (!fleetdesk::IsValidUTF8(token)) {
    RVLogError(kStoreToken, "The token cannot be encoded as UTF-8.");
    return false;
  }
  if (ErrorPtr error =
          platform::WriteDataToFileAtomically(path, token, kOwnerOnly)) {
    RVLogError(kStoreToken, "Failed to persist token, %@", error);
    return false;
  }
  return true;
}

bool RVFleetdeskStorage::storeFleetdeskToken(absl::string_view token) {
  ErrorPtr error;
  const std::optional<std::string> path =
      RVPaths::fleetdeskTokenPathWithError(&error);
  if (!path.has_value()) {
    RVLogError(kStoreFleetdeskToken,
               "Failed to find path to save device management token, %@",
               error);
    return false;
  }
  if (!storeToken(token, *path)) {
    RVLogError(kStoreFleetdeskToken,
               "Failed to persist device management token.");
    return false;
  }
  RVLogInfo(kStoreFleetdeskToken, "Device management token persisted.");
  return true;
}

void RVFleetdeskStorage::deregisterDevice() {
  // The file write runs without the lock, being static, and its result is not checked: the
  // object's token becomes the marker whether or not the file did.
  storeFleetdeskToken(kInvalidDMToken);
  {
    base::MutexLock lock(mutex_);
    dmToken_ = std::string(kInvalidDMToken);
  }
  RVLogInfo(kDeregisterDevice,
            "Device is deregistered and device management token is "
            "invalidated.");
}

void RVFleetdeskStorage::deleteFleetdeskToken() {
  // Writes an empty file instead of removing it; loadStringTokenFromFile reads such a file as no
  // token.
  storeFleetdeskToken("");
  {
    base::MutexLock lock(mutex_);
    dmToken_ = std::string();
  }
  RVLogInfo(kDeleteFleetdeskToken, "Device management token is removed.");
}

// Device id.

std::optional<std::string> RVFleetdeskStorage::deviceID() {
  // Callers wait on the process-wide lock, so a serial number found by one call is what every
  // later call answers.
  base::MutexLock lock(DeviceIDMutex());
  std::string& cached = CachedDeviceID();
  if (!cached.empty()) return cached;
  const std::optional<platform::PlatformExpertDevice> device =
      platform::MatchPlatformExpertDevice();
  // Failures are not kept, so the next call looks the serial number up again.
  if (!device.has_value()) {
    RVLogError(kDeviceID,
               "Failed to get serial number: no service matching "
               "IOPlatformExpertDevice.");
    return std::nullopt;
  }
  if (!device->serial_number.has_value()) {
    RVLogError(kDeviceID, "Failed to get device serial number.");
    return std::nullopt;
  }
  // From here on every call answers this value without touching the hardware, until
  // forgetDeviceIDForTesting().
  cached = *device->serial_number;
  RVLogInfo(kDeviceID, "Will use device serial number %@ as device ID.",
            cached);
  return cached;
}

void RVFleetdeskStorage::forgetDeviceIDForTesting() {
  base::MutexLock lock(DeviceIDMutex());
  CachedDeviceID().clear();
}

// Policy cache.

bool RVFleetdeskStorage::persistPolicies(
    const std::map<std::string, std::string>& policies) {
  RVLogDebug(kPersistPolicies, "Persisting policies, policy type array: %@",
             ListOfKeys(policies));
  // Collects the cache entry names that survive the pruning at the end.
  std::set<std::string> kept;
  bool all_written = true;
  for (const auto& [type, bytes] : policies) {
    const std::optional<std::string> entry =
        RVPaths::fleetdeskPolicySubPathForType(type);
    ErrorPtr error;
    const std::optional<std::string> path =
        RVPaths::fleetdeskPolicyCachePath(type, &error);
    if (!path.has_value()) {
      RVLogError(kPersistPolicies,
                 "Failed to find path to persist policies: %@", error);
      all_written = false;
      // Whatever the cache held for the type stays.
      if (entry.has_value()) kept.insert(*entry);
      continue;
    }
    if (ErrorPtr failed =
            platform::WriteDataToFileAtomically(*path, bytes, kOwnerOnly)) {
      RVLogError(kPersistPolicies, "Failed to persist cached policy info: %@",
                 failed);
      all_written = false;
      // As with a missing path, the type's previous entry is shielded from pruning.
      if (entry.has_value()) kept.insert(*entry);
      continue;
    }
    RVLogInfo(kPersistPolicies, "Policy [%@] is persisted.", type);
    if (entry.has_value()) kept.insert(*entry);
  }
  // Pruning runs even after failures, and its own answer does not change the result, which reports
  // only the writes; for example, with types A and B where B's write fails, both entries survive,
  // every other entry goes, and the call answers false.
  deleteObsoletePoliciesNotInPolicySet(kept);
  if (!all_written) {
    RVLogError(kPersistPolicies,
               "Not every device policy could be persisted; the cache keeps "
               "what it held for those.");
    return false;
  }
  RVLogInfo(kPersistPolicies,
            "New device policies have been successfully persisted.");
  return true;
}

bool RVFleetdeskStorage::deleteObsoletePoliciesNotInPolicySet(
    const std::set<std::string>& names) {
  RVLogDebug(kDeleteObsoletePolicies, "Deleting obsolete policy folders...");
  ErrorPtr error;
  const std::optional<std::string> root =
      RVPaths::fleetdeskPolicyCacheRootWithError(&error);
  if (!root.has_value()) {
    LogError(error, kDeleteObsoletePolicies);
    return false;
  }
  std::vector<std::string> entries;
  std::error_code listing;
  // The error_code form of the iterator reports failures in `listing` instead of throwing; all
  // names are gathered before any removal, so removing does not disturb the iteration.
  for (std::filesystem::directory_iterator it(*root, listing), end;
       !listing && it != end; it.increment(listing)) {
    entries.push_back(it->path().filename().string());
  }
  // A listing error, including a missing root, removes nothing and answers false.
  if (listing) {
    LogError(platform::Error::FromErrno(listing.value()),
             kDeleteObsoletePolicies);
    return false;
  }
  bool all_removed = true;
  for (const std::string& name : entries) {
    // Bare entry names are matched exactly against the set, which persistPolicies fills from
    // fleetdeskPolicySubPathForType.
    if (names.contains(name)) continue;
    const std::string path = *root + "/" + name;
    // A failed removal is logged and the loop goes on, so one stuck entry does not keep the rest
    // from being removed.
    if (ErrorPtr failed =
            platform::FileManager::defaultManager().removeItemAtPath(path)) {
      RVLogError(kDeleteObsoletePolicies,
                 "Failed to purge obsolete policy at: %@, error: %@", path,
                 failed);
      all_removed = false;
    } else {
      RVLogInfo(kDeleteObsoletePolicies, "Deleted obsolete policy folder: %@ ",
                path);
    }
  }
  return all_removed;
}

std::optional<std::string> RVFleetdeskStorage::loadPolicyData(
    absl::string_view policyType) {
  // A fresh object reads the DM token file, so the check follows the file even when the caller's
  // own object holds another token.
  if (instance()->deviceIsDeregistered()) {
    RVLogInfo(kLoadPolicyData,
              "Device policy is not loaded because device deregistered.");
    return std::nullopt;
  }
  ErrorPtr error;
  const std::optional<std::string> path =
      RVPaths::fleetdeskPolicyCachePath(std::string(policyType), &error);
  if (!path.has_value()) {
    RVLogError(kLoadPolicyData,
               "Failed to find path to load policy type [%@]: %@", policyType,
               error);
    return std::nullopt;
  }
  if (!ExistsAt(*path)) {
    RVLogInfo(kLoadPolicyData, "No policy file found for [%@].", policyType);
    return std::nullopt;
  }
  std::string bytes;
  if (ErrorPtr failed = platform::ReadDataFromFile(*path, &bytes)) {
    RVLogError(kLoadPolicyData,
               "Failed to load cached policy data for [%@]: %@", policyType,
               failed);
    return std::nullopt;
  }
  // The bytes come back unparsed; callers parse them.
  return bytes;
}

std::shared_ptr<RVCachedPolicyInfo> RVFleetdeskStorage::loadCachedPolicyInfo() {
  // The cached policy info is stored as one more cache entry, with kCachedPolicyInfoKey as its
  // type.
  const std::optional<std::string> bytes = loadPolicyData(kCachedPolicyInfoKey);
  if (!bytes.has_value()) {
    RVLogDebug(kLoadCachedPolicyInfo, "No DM cached policy info data.");
    return nullptr;
  }
  return RVCachedPolicyInfo::parseFromData(*bytes);
}

std::shared_ptr<RVTarrantPolicySettings>
RVFleetdeskStorage::loadTarrantPolicies() {
  // Uses this object's token: a held token that is empty or the marker stops the load before any
  // cache file is read.
  if (deviceIsDeregistered() || fleetdeskToken().value_or("").empty()) {
    RVLogDebug(kLoadTarrantPolicies,
               "Skip loading Tarrant policy as there's no valid DM token.");
    return nullptr;
  }
  const std::optional<std::string> bytes =
      loadPolicyData(kRVVantorUpdatePolicyType);
  if (!bytes.has_value()) {
    RVLogDebug(kLoadTarrantPolicies, "No Tarrant DM policy data found.");
    return nullptr;
  }
  return RVTarrantPolicySettings::parseFromData(*bytes);
}

bool RVFleetdeskStorage::deleteAllPolicies() {
  RVLogInfo(kDeleteAllPolicies, "Deleting all cached polices...");
  ErrorPtr error;
  const std::optional<std::string> root =
      RVPaths::fleetdeskPolicyCacheRootWithError(&error);
  // Without a root path nothing is removed and the wrapped error is logged.
  if (!root.has_value()) {
    LogError(error, kDeleteAllPolicies);
    return false;
  }
  if (ErrorPtr failed =
          platform::FileManager::defaultManager().removeItemAtPath(*root)) {
    RVLogError(kDeleteAllPolicies, "Failed to purge policies at: %@, error: %@",
               *root, failed);
    return false;
  }
  RVLogInfo(kDeleteAllPolicies, "Policy folder %@ is removed.", *root);
  return true;
}
