#ifndef RAVELIN_SHARED_RVPATHS_H_
#define RAVELIN_SHARED_RVPATHS_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/updater/out_parameter.h"

// Names every folder and file of the update agent, for the machine and for the
// current user, and creates them on request with a fixed owner, group and
// mode; also the agent's programs inside its bundle, the device-management
// client's token files and policy cache, and the running executable.
//
// Class operations only. An operation that answers a path answers nothing on
// failure and then, when it takes an error place, fills it with an error of
// kRVSharedErrorDomain:
//   1001 a user-domain operation while the effective user id is 0, or a
//        relocated folder that could not be made;
//   1002 a standard folder of the platform missing, or (user) not creatable;
//   1003 a folder or file of the tree that could not be named, made or given
//        its owner and mode, or an item in the way (a file, a symbolic link, a
//        folder where a file belongs);
//   1004 the running executable's path could not be obtained;
//   1005 the machine's updater folder to be made by a process that is not
//        machine-capable;
//   -1   an executable-path failure for which no error object came about.
//
// A process is machine-capable when its effective user id is 0 or
// testSystemPaths is set; only such a process makes or re-protects machine
// items (owner 0, group 0; with testSystemPaths the real user id, group
// unchanged). User items get the real user id, group unchanged. Who the
// process is comes from platform::CurrentProcessIdentity().
//
// No locks: the two settings are meant to be set before concurrent use.
class RVPaths {
 public:
  // Folder Manager domain codes.
  static constexpr int kLocalDomain = -32765;
  static constexpr int kUserDomain = -32763;

  // The relocation root: when set, the machine's install root, both Library
  // folders and both Application Support folders lie beneath it (made on
  // demand), and everything else below them.
  static std::optional<std::string> testingRootPath();
  static void setTestingRootPath(std::optional<std::string> path);
  // Makes the process machine-capable, with machine items owned by the real
  // user.
  static bool testSystemPaths();
  static void setTestSystemPaths(bool test);

  // The platform's Library and Application Support folders.
  static std::optional<std::string> systemLibraryDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userLibraryDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> systemApplicationSupportDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userApplicationSupportDirectoryWithError(
      platform::ErrorPtr* error);

  // The "Vantor" folders in them, and the updater folder
  // "Vantor/VantorSoftwareUpdate" in the Library folder. Never made; protected
  // in the user domain, and in the machine domain by a machine-capable process.
  static std::optional<std::string> systemVantorLibraryDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userVantorLibraryDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string>
  systemVantorApplicationSupportDirectoryWithError(platform::ErrorPtr* error);
  static std::optional<std::string>
  userVantorApplicationSupportDirectoryWithError(platform::ErrorPtr* error);
  static std::optional<std::string> systemRavelinDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userRavelinDirectoryWithError(
      platform::ErrorPtr* error);

  // Stores and files of the updater folder, made and protected (in the machine
  // domain by a machine-capable process).
  static std::optional<std::string> systemTicketStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userTicketStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> systemUpdateErrorStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userUpdateErrorStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> systemServerInfoStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userServerInfoStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string>
  systemProductReportingAttributesPathWithError(platform::ErrorPtr* error);
  static std::optional<std::string> userProductReportingAttributesPathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userProductActivesStorePathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userStatsCollectionPathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userRavelinSubDirectoryWithName(
      const std::string& name, platform::ErrorPtr* error);
  static std::optional<std::string> systemProductCountingMetricsPathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> userProductCountingMetricsPathWithError(
      platform::ErrorPtr* error);

  // The device-management client's files: the enrolment-token file (never made
  // or changed), the DM token file (made empty when missing, mode 0600), the
  // policy cache's root, and the cache file of a policy type.
  static std::optional<std::string> deviceEnrollmentTokenPath();
  static std::optional<std::string> fleetdeskTokenPathWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> fleetdeskPolicyCacheRootWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> fleetdeskPolicyCachePath(
      const std::optional<std::string>& policyType,
      platform::ErrorPtr* withError);
  // The cache entry's name for a policy type: kCachedPolicyInfoKey for
  // itself, else the type's Base64 form in lines of 64 characters joined by
  // CR LF. Nothing without a type, or for an empty one (it would name the
  // cache root itself).
  static std::optional<std::string> fleetdeskPolicySubPathForType(
      const std::optional<std::string>& policyType);

  // Makes the updater folder (with the Vantor folder on the way).
  static std::optional<std::string> createSystemRavelinDirectoryWithError(
      platform::ErrorPtr* error);
  static std::optional<std::string> createUserRavelinDirectoryWithError(
      platform::ErrorPtr* error);

  static std::optional<std::string> currentExecutablePathWithError(
      platform::ErrorPtr* error);
  // "/" or the relocation root.
  static std::string systemInstallationRoot();
  // The user's home folder (below the relocation root when set); nothing for
  // effective user id 0.
  static std::optional<std::string> userInstallationRoot();
  static std::optional<std::string> privilegedFallbackToolPath();
  static std::optional<std::string> systemAgentPath();
  static std::optional<std::string> userAgentPath();
  // The machine's and the user's agent paths that exist as names; nothing when
  // neither does.
  static std::optional<std::vector<std::string>> agentPaths();

  // Helpers (the PrivateMethods of the class).
  static std::optional<std::string> subDirInParent(
      const std::optional<std::string>& parent,
      const std::optional<std::string>& name, bool create, bool protect,
      uid_t owner, gid_t group, mode_t mode, platform::ErrorPtr* error);
  static std::optional<std::string> fileInParent(
      const std::optional<std::string>& parent,
      const std::optional<std::string>& name, bool create, bool protect,
      uid_t owner, gid_t group, mode_t mode, platform::ErrorPtr* error);
  // An owner or group of -1 is left as it is. Never follows a symbolic link.
  static platform::ErrorPtr setPermissionsOnPath(const std::string& path,
                                                 uid_t owner, gid_t group,
                                                 mode_t mode);
  static std::optional<std::string> systemCommonDirectoryAt(
      uint64_t location, platform::ErrorPtr* error);
  static std::optional<std::string> userCommonDirectoryAt(
      uint64_t location, platform::ErrorPtr* error);
  static std::optional<std::string> commonDirectoryForDomain(
      int domain, uint64_t location, platform::ErrorPtr* error);
  static std::optional<std::string> libraryDirectoryForDomain(
      int domain, platform::ErrorPtr* error);
  static std::optional<std::string> applicationSupportDirectoryForDomain(
      int domain, platform::ErrorPtr* error);
  static std::optional<std::string> vantorLibraryDirectoryForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> vantorApplicationSupportDirectoryForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> ravelinDirectoryForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> ticketStorePathForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> updateErrorStorePathForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> serverInfoStorePathForDomain(
      int domain, bool create, bool protect, platform::ErrorPtr* error);
  static std::optional<std::string> productCountingMetricsPathForDomain(
      int domain, platform::ErrorPtr* error);
  static bool createFullTestingPath(const std::string& path,
                                    RVOutParameter* error);

  RVPaths() = delete;
};

#endif  // RAVELIN_SHARED_RVPATHS_H_
