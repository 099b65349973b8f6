#ifndef RAVELIN_FLEETDESK_RVFLEETDESKSTORAGE_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKSTORAGE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"
#include "Ravelin/Fleetdesk/RVTarrantPolicySettings.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "base/synchronization/mutex.h"

// Where the enrolment token came from.
enum RVEnrollmentTokenSource : int64_t {
  RVEnrollmentTokenSourceNone = 0,
  RVEnrollmentTokenSourceFile = 1,
  RVEnrollmentTokenSourcePolicy = 2,
};

// The machine's device-management state, and the only code that reads or
// writes it: the enrolment token (a managed preference or the token file), the
// DM token that registration obtains (with the deregistration marker), the
// device id (the hardware serial number) and the cache of validated policy
// replies. Every location comes from RVPaths. Files are written atomically and
// readable by their owner only. No log line, assertion report or error carries
// a token or a token file's content.
//
// Thread-safe: the object's tokens are guarded by a lock of its own, the device
// id by one lock of the process. The class operations on files take no lock.
class RVFleetdeskStorage {
 public:
  // The preference domain and keys that may carry the enrolment token.
  static constexpr absl::string_view kManagedPreferencesDomain =
      "com.vantor.Vireo";
  static constexpr absl::string_view kEnrollmentTokenKeys[] = {
      "CloudManagementEnrollmentToken", "EnrollmentToken"};
  // The DM token that marks a device the server revoked.
  static constexpr absl::string_view kInvalidDMToken = "INVALID_DM_TOKEN";

  // A new storage object; objects share nothing but the files.
  static std::shared_ptr<RVFleetdeskStorage> instance();

  // The hardware serial number, looked up until found, then kept for the
  // process.
  static std::optional<std::string> deviceID();
  // For tests, which share one process: forgets the kept device id, so that
  // the next deviceID() looks it up again.
  static void forgetDeviceIDForTesting();
  // Whether `token` is a UUID in its textual form.
  static bool validateEnrollmentToken(absl::string_view token);
  // Writes `token` to `path` atomically with mode 0600.
  static bool storeToken(absl::string_view token, const std::string& path);
  // Writes the DM token file; no object's token changes.
  static bool storeFleetdeskToken(absl::string_view token);

  // Replaces the policy cache with `policies` (policy type, or
  // kCachedPolicyInfoKey, to a serialized PolicyFetchResponse). Answers
  // whether every entry was written. A type whose entry could not be written
  // keeps the entry it had, so that a validated policy is never lost to a
  // failed write; every other entry not in `policies` is removed.
  static bool persistPolicies(
      const std::map<std::string, std::string>& policies);
  // Removes every entry of the cache root whose name is not in `names`;
  // answers whether no removal failed.
  static bool deleteObsoletePoliciesNotInPolicySet(
      const std::set<std::string>& names);
  // The cached bytes of a policy type; nothing on a deregistered machine.
  static std::optional<std::string> loadPolicyData(
      absl::string_view policyType);
  static std::shared_ptr<RVCachedPolicyInfo> loadCachedPolicyInfo();
  // Removes the policy cache with its root.
  static bool deleteAllPolicies();

  // The enrolment token, looked up (managed preferences first, then the token
  // file) until one is found, then fixed for this object.
  std::optional<std::string> enrollmentToken() ABSL_LOCKS_EXCLUDED(mutex_);
  // Where the token came from; loads nothing, so ask enrollmentToken first.
  RVEnrollmentTokenSource enrollmentTokenSource() const {
    return enrollmentTokenSource_.load();
  }
  // The DM token; the file is read again while the token held is empty.
  std::optional<std::string> fleetdeskToken() ABSL_LOCKS_EXCLUDED(mutex_);
  bool deviceIsDeregistered() ABSL_LOCKS_EXCLUDED(mutex_);
  // Marks the device deregistered, in the file and in this object.
  void deregisterDevice() ABSL_LOCKS_EXCLUDED(mutex_);
  // Empties the DM token, in the file and in this object.
  void deleteFleetdeskToken() ABSL_LOCKS_EXCLUDED(mutex_);
  // The cached update policy, parsed; nothing without a valid DM token.
  std::shared_ptr<RVTarrantPolicySettings> loadTarrantPolicies();

  // Internal steps, each under the object's lock, which they take.
  std::optional<std::string> loadStringTokenFromFile(const std::string& path);
  bool loadEnrollmentTokenFromPolicy(absl::string_view key)
      ABSL_LOCKS_EXCLUDED(mutex_);
  bool loadEnrollmentTokenFromFile() ABSL_LOCKS_EXCLUDED(mutex_);
  bool loadDmTokenFromFile() ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  // The same steps, for callers that hold the lock.
  bool loadEnrollmentTokenFromPolicyLocked(absl::string_view key)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool loadEnrollmentTokenFromFileLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool loadDmTokenFromFileLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  base::Mutex mutex_;
  std::optional<std::string> enrollmentToken_ ABSL_GUARDED_BY(mutex_);
  std::atomic<RVEnrollmentTokenSource> enrollmentTokenSource_{
      RVEnrollmentTokenSourceNone};
  std::optional<std::string> dmToken_ ABSL_GUARDED_BY(mutex_);
};

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKSTORAGE_H_
