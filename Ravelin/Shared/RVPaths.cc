/*
 * Works out the paths of the updater's folders and files for two domains, the current user's home
 * and the machine, and can create each level and set its owner, group and mode on the way. Paths
 * are built as a chain: the standard Library or Application Support folder, a subfolder, the
 * updater folder, then a store folder and file, each level made by subDirInParent or fileInParent
 * through the shared ItemInParent. User-domain operations refuse to run as root, and system-domain
 * ones create or protect only when the process is root or testSystemPaths is set. A testing root
 * kept under a mutex relocates the standard folders. Errors leave through optional error places,
 * and some levels also log.
 */
#include "Ravelin/Shared/RVPaths.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "Ravelin/Shared/RVAssertionReport.h"
#include "Ravelin/Shared/RVSharedConstants.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/executable_path.h"
#include "platform/system/process_identity.h"
#include "platform/system/standard_directories.h"
#include "platform/updater/error.h"
#include "platform/updater/logging.h"

namespace {

using platform::ErrorPtr;
using Path = std::optional<std::string>;

// Operation names as the log lines and errors carry them.
constexpr char kSubDirInParent[] =
    "+[RVPaths(PrivateMethods) "
    "subDirInParent:name:create:protect:owner:group:mode:error:]";
constexpr char kFileInParent[] =
    "+[RVPaths(PrivateMethods) "
    "fileInParent:name:create:protect:owner:group:mode:error:]";
constexpr char kSetPermissions[] =
    "+[RVPaths(PrivateMethods) setPermissionsOnPath:owner:group:mode:]";
constexpr char kSystemCommonDirectory[] =
    "+[RVPaths(PrivateMethods) systemCommonDirectoryAt:error:]";
constexpr char kUserCommonDirectory[] =
    "+[RVPaths(PrivateMethods) userCommonDirectoryAt:error:]";
constexpr char kCommonDirectory[] =
    "+[RVPaths(PrivateMethods) commonDirectoryForDomain:location:error:]";
constexpr char kLibraryDirectory[] =
    "+[RVPaths(PrivateMethods) libraryDirectoryForDomain:error:]";
constexpr char kApplicationSupportDirectory[] =
    "+[RVPaths(PrivateMethods) applicationSupportDirectoryForDomain:error:]";
constexpr char kTicketStore[] =
    "+[RVPaths(PrivateMethods) ticketStorePathForDomain:create:protect:error:]";
constexpr char kUpdateErrorStore[] =
    "+[RVPaths(PrivateMethods) "
    "updateErrorStorePathForDomain:create:protect:error:]";
constexpr char kServerInfoStore[] =
    "+[RVPaths serverInfoStorePathForDomain:create:protect:error:]";
constexpr char kCreateFullTestingPath[] =
    "+[RVPaths(PrivateMethods) createFullTestingPath:error:]";
constexpr char kUserRavelinSubDirectory[] =
    "+[RVPaths userRavelinSubDirectoryWithName:error:]";
constexpr char kProductCountingMetrics[] =
    "+[RVPaths productCountingMetricsPathForDomain:error:]";
constexpr char kPolicyCacheRoot[] =
    "+[RVPaths fleetdeskPolicyCacheRootWithError:]";
constexpr char kPolicyCachePath[] =
    "+[RVPaths fleetdeskPolicyCachePath:withError:]";
constexpr char kCreateSystemRavelin[] =
    "+[RVPaths(Installer) createSystemRavelinDirectoryWithError:]";
constexpr char kCreateUserRavelin[] =
    "+[RVPaths(Installer) createUserRavelinDirectoryWithError:]";
constexpr char kCurrentExecutablePath[] =
    "+[RVPaths currentExecutablePathWithError:]";
constexpr char kUserInstallationRoot[] = "+[RVPaths userInstallationRoot]";
constexpr char kPrivilegedFallbackToolPath[] =
    "+[RVPaths privilegedFallbackToolPath]";
constexpr char kSystemAgentPath[] = "+[RVPaths systemAgentPath]";
constexpr char kUserAgentPath[] = "+[RVPaths userAgentPath]";

// Shared by several user-domain refusals, not only the Library one.
constexpr char kLibraryAsRoot[] =
    "RVPaths accessing user domain Library directory as root.";

// -1 tells lchown to leave that id as it is; setPermissionsOnPath also skips the call when both
// ids already match.
constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);

// An error of the shared domain, made where the macro is used.
#define RV_PATHS_ERROR(function, code, path, cause, ...)                       \
  RVError::errorWithSourceFile(__FILE__, __LINE__, function, std::nullopt,     \
                               kRVSharedErrorDomain, code, path, std::nullopt, \
                               cause, __VA_ARGS__)

// Reports the failure and carries on, so the code after it still runs with the bad input.
#define RV_PATHS_ASSERT(function, ...) \
  RVReportAssertionFailure(function, __FILE__, __LINE__, __VA_ARGS__)

// A null new error leaves whatever the place already held, unlike a plain assignment.
void Hand(ErrorPtr* place, ErrorPtr error) {
  if (place != nullptr && error != nullptr) *place = std::move(error);
}

void LogError(const ErrorPtr& error, const char* function) {
  if (auto wrapped = RVError::errorWithError(error)) {
    wrapped->logWithFunctionName(function);
  }
}

// Made on first use and never destroyed, so it stays usable while the process exits.
absl::Mutex& SettingsMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

std::optional<std::string>& TestingRoot()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(SettingsMutex()) {
  static auto* root = new std::optional<std::string>;
  return *root;
}

// An atomic, so the flag is read and written without the mutex.
std::atomic<bool> test_system_paths{false};

// Root here means effective user 0 in the process identity, whatever the real user is.
bool IsRoot() {
  return platform::CurrentProcessIdentity().effective_user_id == 0;
}

// Whether system-domain operations may create and protect: root, or testing with system paths.
bool MachineCapable() { return IsRoot() || RVPaths::testSystemPaths(); }

bool IsUser(int domain) { return domain == RVPaths::kUserDomain; }

// The user domain, or any domain while testing system paths, is owned by the real user; otherwise
// the machine domain goes to user 0.
uid_t OwnerForDomain(int domain) {
  if (IsUser(domain) || RVPaths::testSystemPaths()) {
    return platform::CurrentProcessIdentity().real_user_id;
  }
  return 0;
}

// The group is left as it is in those same cases, and set to group 0 otherwise.
gid_t GroupForDomain(int domain) {
  return IsUser(domain) || RVPaths::testSystemPaths() ? kKeepGroup : 0;
}

// Appends a path component as the platform does: one "/" between the two,
// none doubled; "name" may hold several components. A missing or empty parent
// or a missing name gives "" (nothing to name), never a relative path.
std::string Join(const Path& parent, const Path& name) {
  // Examples: ("/a/", "//b/c") gives "/a/b/c"; ("/", "x") gives "/x", the lone root slash being
  // kept; a null parent, an empty parent or a null name gives "".
  if (!parent.has_value() || parent->empty() || !name.has_value()) return "";
  std::string joined = *parent;
  absl::string_view rest = *name;
  while (absl::ConsumePrefix(&rest, "/")) {
  }
  // A name of slashes only, or an empty one, returns the parent untouched, trailing slashes
  // included.
  if (rest.empty()) return joined;
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  if (joined.back() != '/') joined.push_back('/');
  absl::StrAppend(&joined, rest);
  return joined;
}

// The refusal of a user-domain operation in a root process, logged under the
// operation's name.
Path RefuseAsRoot(const char* function, const char* message, ErrorPtr* error) {
  // Code 1001 for each root refusal, and the refusal is always logged, unlike most errors here.
  ErrorPtr refusal =
      RV_PATHS_ERROR(function, 1001, std::nullopt, nullptr, "%s", message);
  LogError(refusal, function);
  Hand(error, std::move(refusal));
  return std::nullopt;
}

// What lies at `path` without following a final symbolic link.
enum class Found { kNothing, kFolder, kFile, kOther };

// lstat, so a symbolic link reports kOther rather than what it points to; a missing item or a
// failed lookup reports kNothing.
Found Lookup(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Found::kNothing;
  if (S_ISDIR(info.st_mode)) return Found::kFolder;
  if (S_ISREG(info.st_mode)) return Found::kFile;
  return Found::kOther;
}

// Returns 0 or the errno value; AT_SYMLINK_NOFOLLOW makes a link itself, not its target, the item
// acted on.
int ChangeMode(const std::string& path, mode_t mode) {
  return fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : errno;
}

// The folder and file helpers share their steps; these are what differ.
struct ItemKind {
  const char* function;
  Found kind;
  const char* missing_args;
  const char* cannot_name;
  const char* in_the_way;
  const char* cannot_create;
  const char* cannot_protect;
};

// For folders, a file at the place is "in the way"; kFileKind below is the mirror case.
constexpr ItemKind kFolderKind = {
    kSubDirInParent,
    Found::kFolder,
    "RVPaths subdir helper missing args.",
    "RVPaths could not determine subdirectory.",
    "RVPaths file in the way of subdirectory.",
    "RVPaths could not create subdirectory.",
    "RVPaths could not protect new subdirectory.",
};

constexpr ItemKind kFileKind = {
    kFileInParent,
    Found::kFile,
    "RVPaths file helper missing args.",
    "RVPaths could not determine file path.",
    "RVPaths subdirectory in the way of file.",
    "RVPaths could not write new empty file.",
    "RVPaths could not protect new empty file.",
};

// Makes the item: 0 or the errno value of the failure.
int CreateItem(const ItemKind& kind, const std::string& path, mode_t mode) {
  // mkdir's mode is narrowed by the file-creation mask; ItemInParent sets the mode again
  // afterwards.
  if (kind.kind == Found::kFolder) {
    return mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  }
  // Written directly, and never through a link that appeared meanwhile.
  const int fd = open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  return close(fd) == 0 ? 0 : errno;
}

// By what lies at parent/name: the right kind is left alone unless protect re-applies owner, group
// and mode; another kind is an error only when asked to create or protect; nothing there is
// created when asked. Without create, a missing item still returns its path, so callers may get a
// path that does not exist.
Path ItemInParent(const ItemKind& kind, const Path& parent, const Path& name,
                  bool create, bool protect, uid_t owner, gid_t group,
                  mode_t mode, ErrorPtr* error) {
  // Missing arguments, or no error place, are reported as an assertion and execution goes on; Join
  // turns a missing part into "", which fails below with 1003.
  if (!parent.has_value() || !name.has_value() || error == nullptr) {
    RV_PATHS_ASSERT(kind.function, "%s", kind.missing_args);
  }
  const std::string path = Join(parent, name);
  ErrorPtr failure;
  if (path.empty()) {
    failure = RV_PATHS_ERROR(kind.function, 1003, parent, nullptr, "%s",
                             kind.cannot_name);
  } else {
    const Found found = Lookup(path);
    // An existing item of the right kind with protect unset returns its path untouched.
    if (found == kind.kind) {
      if (protect) {
        failure = RVPaths::setPermissionsOnPath(path, owner, group, mode);
      }
    } else if (found != Found::kNothing) {
      // Another kind of item, a symbolic link among them: nothing of it is
      // touched.
      if (create || protect) {
        failure = RV_PATHS_ERROR(kind.function, 1003, path, nullptr, "%s",
                                 kind.in_the_way);
      }
    } else if (create) {
      // An item made by someone else in the meantime fails here with EEXIST, from mkdir or from
      // O_EXCL, rather than being taken over.
      if (const int created = CreateItem(kind, path, mode); created != 0) {
        failure = RV_PATHS_ERROR(kind.function, 1003, path,
                                 platform::Error::FromErrno(created), "%s",
                                 kind.cannot_create);
      } else if (const int changed = ChangeMode(path, mode); changed != 0) {
        // The explicit mode, so that the file-creation mask cannot narrow it.
        failure = RV_PATHS_ERROR(kind.function, 1003, path,
                                 platform::Error::FromErrno(changed), "%s",
                                 kind.cannot_protect);
      } else if (protect) {
        // Owner and group are changed only with protect; the mode, set just above, is applied once
        // more here.
        failure = RVPaths::setPermissionsOnPath(path, owner, group, mode);
      }
    }
  }
  if (failure == nullptr) return path;
  // Only the file helper logs its own failures; folder failures are logged, if at all, by the
  // callers.
  if (kind.kind == Found::kFile) LogError(failure, kind.function);
  Hand(error, std::move(failure));
  return std::nullopt;
}

// A store: the updater folder, a folder in it and (for two of them) a file.
struct StoreKind {
  const char* function;
  const char* folder;
  const char* file;  // null for a store that is only a folder
  const char* bailing;
};

// Store path = updater folder / store folder / file; the machine ticket store, for example, is
// <updater folder>/TicketStore/Ravelin.ticketstore. User stores get 0700 folders and 0600 files,
// machine ones 0755 and 0644.
Path StorePath(const StoreKind& store, int domain, bool create, bool protect,
               ErrorPtr* error) {
  ErrorPtr failure;
  // The updater folder is created and protected with the same flags as the store itself.
  Path path =
      RVPaths::ravelinDirectoryForDomain(domain, create, protect, &failure);
  const bool user = IsUser(domain);
  if (path.has_value()) {
    path = RVPaths::subDirInParent(
        path, store.folder, create, protect, OwnerForDomain(domain),
        GroupForDomain(domain), user ? 0700 : 0755, &failure);
  }
  if (path.has_value() && store.file != nullptr) {
    path = RVPaths::fileInParent(path, store.file, create, protect,
                                 OwnerForDomain(domain), GroupForDomain(domain),
                                 user ? 0600 : 0644, &failure);
  }
  if (path.has_value()) return path;
  // A missing path with no error is reported as an assertion, and nothing is handed.
  if (failure == nullptr) {
    RV_PATHS_ASSERT(store.function, "%s", store.bailing);
  } else {
    // Logged under the store's operation name, even when the file helper has already logged the
    // same failure.
    LogError(failure, store.function);
    Hand(error, std::move(failure));
  }
  return std::nullopt;
}

constexpr StoreKind kTicketStoreKind = {
    kTicketStore, "TicketStore", "Ravelin.ticketstore",
    "RVPaths ticket store path bailing without error."};
constexpr StoreKind kUpdateErrorStoreKind = {
    kUpdateErrorStore, "Errors", "Updates.errorstore",
    "RVPaths update error store path bailing without error."};
constexpr StoreKind kServerInfoStoreKind = {
    kServerInfoStore, "Servers", nullptr,
    "RVPaths server info store path bailing without error."};

// The Library or Application Support folder of a domain (`location` 5 or 14),
// below the relocation root when one is set.
Path StandardFolderForDomain(int domain, uint64_t location,
                             const char* function, ErrorPtr* error) {
  // Any other domain is reported as an assertion and then treated as the machine domain below.
  if (domain != RVPaths::kUserDomain && domain != RVPaths::kLocalDomain) {
    RV_PATHS_ASSERT(function,
                    "Only kUserDomain and kLocalDomain are supported.");
  }
  const std::optional<std::string> root = RVPaths::testingRootPath();
  // Without a testing root the platform's search path decides.
  if (!root.has_value()) {
    return RVPaths::commonDirectoryForDomain(domain, location, error);
  }
  // With root "/tmp/r" and home "/Users/u" the user Library is "/tmp/r/Users/u/Library", since
  // Join drops the home's leading slash; the machine one is "/tmp/r/Library".
  std::string library =
      IsUser(domain)
          ? Join(Join(root, platform::CurrentProcessIdentity().home), "Library")
          : Join(root, "Library");
  std::string path = location == platform::kApplicationSupportDirectoryCode
                         ? Join(library, "Application Support")
                         : library;
  // The relocated folder is created with all its parents; a failure is handed on, and the path is
  // returned either way.
  RVOutParameter holder = RVOutParameter::parameter();
  if (!RVPaths::createFullTestingPath(path, &holder)) {
    Hand(error,
         std::dynamic_pointer_cast<const platform::Error>(holder.value()));
  }
  return path;
}

// The Vantor folder ("Vantor") or the updater folder in it.
Path FolderBelow(const Path& parent, ErrorPtr parent_error, const char* name,
                 int domain, bool create, bool protect, ErrorPtr* error) {
  // The parent's own error is handed first; a later failure here replaces it, and on success it
  // stays in place.
  Hand(error, std::move(parent_error));
  // An empty parent counts as missing, like an absent one.
  if (!parent.has_value() || parent->empty()) return std::nullopt;
  ErrorPtr failure;
  // Both middle folders use 0755 in either domain; only the store levels tighten the mode for the
  // user.
  Path path = RVPaths::subDirInParent(parent, std::string(name), create,
                                      protect, OwnerForDomain(domain),
                                      GroupForDomain(domain), 0755, &failure);
  if (!path.has_value() || path->empty()) {
    Hand(error, std::move(failure));
    return std::nullopt;
  }
  return path;
}

// A path in the machine's updater folder, for the agent-path operations.
Path InUpdaterFolder(const Path& folder, const ErrorPtr& failure,
                     absl::string_view relative, const char* function) {
  // The folder error is logged, not handed, since these operations have no error place.
  if (!folder.has_value()) {
    LogError(failure, function);
    return std::nullopt;
  }
  return Join(folder, std::string(relative));
}

}  // namespace

// Returns a copy taken under the lock.
std::optional<std::string> RVPaths::testingRootPath() {
  absl::MutexLock lock(&SettingsMutex());
  return TestingRoot();
}

void RVPaths::setTestingRootPath(std::optional<std::string> path) {
  absl::MutexLock lock(&SettingsMutex());
  TestingRoot() = std::move(path);
}

bool RVPaths::testSystemPaths() { return test_system_paths.load(); }

void RVPaths::setTestSystemPaths(bool test) { test_system_paths.store(test); }

// Library and Application Support.

std::optional<std::string> RVPaths::systemLibraryDirectoryWithError(
    ErrorPtr* error) {
  return libraryDirectoryForDomain(kLocalDomain, error);
}

std::optional<std::string> RVPaths::userLibraryDirectoryWithError(
    ErrorPtr* error) {
  // Checked before any lookup, so a root process never resolves a user path.
  if (IsRoot()) {
    return RefuseAsRoot("+[RVPaths userLibraryDirectoryWithError:]",
                        kLibraryAsRoot, error);
  }
  return libraryDirectoryForDomain(kUserDomain, error);
}

std::optional<std::string> RVPaths::systemApplicationSupportDirectoryWithError(
    ErrorPtr* error) {
  return applicationSupportDirectoryForDomain(kLocalDomain, error);
}

std::optional<std::string> RVPaths::userApplicationSupportDirectoryWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot(
        "+[RVPaths userApplicationSupportDirectoryWithError:]",
        "RVPaths accessing user domain Application Support directory as root.",
        error);
  }
  return applicationSupportDirectoryForDomain(kUserDomain, error);
}

// The Vantor and updater folders.

std::optional<std::string> RVPaths::systemVantorLibraryDirectoryWithError(
    ErrorPtr* error) {
  // System reads never create, and re-protect existing folders only when MachineCapable.
  return vantorLibraryDirectoryForDomain(kLocalDomain, false, MachineCapable(),
                                         error);
}

std::optional<std::string> RVPaths::userVantorLibraryDirectoryWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot("+[RVPaths userVantorLibraryDirectoryWithError:]",
                        kLibraryAsRoot, error);
  }
  // User reads protect existing folders but create none.
  return vantorLibraryDirectoryForDomain(kUserDomain, false, true, error);
}

std::optional<std::string>
RVPaths::systemVantorApplicationSupportDirectoryWithError(ErrorPtr* error) {
  return vantorApplicationSupportDirectoryForDomain(kLocalDomain, false,
                                                    MachineCapable(), error);
}

std::optional<std::string>
RVPaths::userVantorApplicationSupportDirectoryWithError(ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot(
        "+[RVPaths userVantorApplicationSupportDirectoryWithError:]",
        kLibraryAsRoot, error);
  }
  return vantorApplicationSupportDirectoryForDomain(kUserDomain, false, true,
                                                    error);
}

std::optional<std::string> RVPaths::systemRavelinDirectoryWithError(
    ErrorPtr* error) {
  return ravelinDirectoryForDomain(kLocalDomain, false, MachineCapable(),
                                   error);
}

std::optional<std::string> RVPaths::userRavelinDirectoryWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot(
        "+[RVPaths userRavelinDirectoryWithError:]",
        "RVPaths accessing user domain Ravelin directory as root.", error);
  }
  return ravelinDirectoryForDomain(kUserDomain, false, true, error);
}

// Stores and files.

std::optional<std::string> RVPaths::systemTicketStorePathWithError(
    ErrorPtr* error) {
  // System stores are created and protected only when MachineCapable; otherwise the path is
  // returned whether or not it exists.
  const bool capable = MachineCapable();
  return ticketStorePathForDomain(kLocalDomain, capable, capable, error);
}

std::optional<std::string> RVPaths::userTicketStorePathWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot("+[RVPaths userTicketStorePathWithError:]",
                        "RVPaths accessing user domain ticket store as root.",
                        error);
  }
  // User stores are always created and protected.
  return ticketStorePathForDomain(kUserDomain, true, true, error);
}

std::optional<std::string> RVPaths::systemUpdateErrorStorePathWithError(
    ErrorPtr* error) {
  const bool capable = MachineCapable();
  return updateErrorStorePathForDomain(kLocalDomain, capable, capable, error);
}

std::optional<std::string> RVPaths::userUpdateErrorStorePathWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot(
        "+[RVPaths userUpdateErrorStorePathWithError:]",
        "RVPaths accessing user domain update error store as root.", error);
  }
  return updateErrorStorePathForDomain(kUserDomain, true, true, error);
}

std::optional<std::string> RVPaths::systemServerInfoStorePathWithError(
    ErrorPtr* error) {
  const bool capable = MachineCapable();
  return serverInfoStorePathForDomain(kLocalDomain, capable, capable, error);
}

std::optional<std::string> RVPaths::userServerInfoStorePathWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot("+[RVPaths userServerInfoStorePathWithError:]",
                        "RVPaths accessing user domain ticket store as root.",
                        error);
  }
  return serverInfoStorePathForDomain(kUserDomain, true, true, error);
}

// The reporting attributes file lies directly in the machine updater folder, mode 0644, made only
// when MachineCapable.
std::optional<std::string>
RVPaths::systemProductReportingAttributesPathWithError(ErrorPtr* error) {
  const bool capable = MachineCapable();
  ErrorPtr failure;
  Path folder =
      ravelinDirectoryForDomain(kLocalDomain, capable, capable, &failure);
  Path path;
  if (folder.has_value()) {
    path = fileInParent(folder, std::string("ReportingAttributes.plist"),
                        capable, capable, OwnerForDomain(kLocalDomain),
                        GroupForDomain(kLocalDomain), 0644, &failure);
  }
  // Either the folder error or the file error goes out; on success the error place is left
  // untouched.
  if (!path.has_value()) Hand(error, std::move(failure));
  return path;
}

std::optional<std::string> RVPaths::userProductReportingAttributesPathWithError(
    ErrorPtr* error) {
  // A user updater subfolder, mode 0700, always created.
  return userRavelinSubDirectoryWithName("Reports", error);
}

std::optional<std::string> RVPaths::userProductActivesStorePathWithError(
    ErrorPtr* error) {
  return userRavelinSubDirectoryWithName("Actives", error);
}

std::optional<std::string> RVPaths::userStatsCollectionPathWithError(
    ErrorPtr* error) {
  ErrorPtr failure;
  Path folder = userRavelinSubDirectoryWithName("Stats", &failure);
  Path path;
  if (folder.has_value()) {
    // The stats file sits in the Stats folder and is created and protected with 0600.
    path = fileInParent(folder, std::string("Ravelin.stats"), true, true,
                        OwnerForDomain(kUserDomain),
                        GroupForDomain(kUserDomain), 0600, &failure);
  }
  if (!path.has_value()) Hand(error, std::move(failure));
  return path;
}

std::optional<std::string> RVPaths::userRavelinSubDirectoryWithName(
    const std::string& name, ErrorPtr* error) {
  // An empty name is reported but carries on: Join then gives the updater folder itself.
  if (name.empty()) {
    RV_PATHS_ASSERT(
        kUserRavelinSubDirectory,
        "userRavelinSubDirectoryWithName called with empty folder name.");
  }
  // Comes after the name check, so both can report on one call.
  if (IsRoot()) {
    return RefuseAsRoot(
        kUserRavelinSubDirectory,
        "RVPaths accessing user domain product actives store as root.", error);
  }
  ErrorPtr failure;
  Path folder = ravelinDirectoryForDomain(kUserDomain, true, true, &failure);
  if (folder.has_value()) {
    folder =
        subDirInParent(folder, name, true, true, OwnerForDomain(kUserDomain),
                       GroupForDomain(kUserDomain), 0700, &failure);
  }
  if (!folder.has_value()) Hand(error, std::move(failure));
  return folder;
}

std::optional<std::string> RVPaths::systemProductCountingMetricsPathWithError(
    ErrorPtr* error) {
  return productCountingMetricsPathForDomain(kLocalDomain, error);
}

std::optional<std::string> RVPaths::userProductCountingMetricsPathWithError(
    ErrorPtr* error) {
  return productCountingMetricsPathForDomain(kUserDomain, error);
}

// The device-management client's files.

std::optional<std::string> RVPaths::deviceEnrollmentTokenPath() {
  // Neither creates nor reports; any lookup failure gives nothing.
  Path folder = systemVantorLibraryDirectoryWithError(nullptr);
  if (!folder.has_value()) return std::nullopt;
  // The two components are joined as written onto the machine Library subfolder.
  return Join(folder, "Vireo/CloudManagementEnrollmentToken");
}

std::optional<std::string> RVPaths::fleetdeskTokenPathWithError(
    ErrorPtr* error) {
  const bool capable = MachineCapable();
  ErrorPtr failure;
  // The token file sits in the machine Application Support subfolder with mode 0600, made only
  // when MachineCapable.
  Path path = vantorApplicationSupportDirectoryForDomain(kLocalDomain, capable,
                                                         capable, &failure);
  if (path.has_value()) {
    path = fileInParent(path, std::string("CloudManagement"), capable, capable,
                        OwnerForDomain(kLocalDomain),
                        GroupForDomain(kLocalDomain), 0600, &failure);
  }
  if (!path.has_value()) Hand(error, std::move(failure));
  return path;
}

std::optional<std::string> RVPaths::fleetdeskPolicyCacheRootWithError(
    ErrorPtr* error) {
  const bool capable = MachineCapable();
  ErrorPtr failure;
  Path path =
      ravelinDirectoryForDomain(kLocalDomain, capable, capable, &failure);
  if (path.has_value()) {
    // The policy cache root is a folder in the machine updater folder, mode 0755, made only when
    // MachineCapable.
    path = subDirInParent(path, std::string("Fleetdesk"), capable, capable,
                          OwnerForDomain(kLocalDomain),
                          GroupForDomain(kLocalDomain), 0755, &failure);
  }
  // An empty path also counts as a failure.
  if (path.has_value() && !path->empty()) return path;
  if (failure == nullptr) {
    RV_PATHS_ASSERT(kPolicyCacheRoot,
                    "RVPaths device management policy cache path bailing "
                    "without error.");
  } else {
    LogError(failure, kPolicyCacheRoot);
    Hand(error, std::move(failure));
  }
  return std::nullopt;
}

std::optional<std::string> RVPaths::fleetdeskPolicyCachePath(
    const std::optional<std::string>& policyType, ErrorPtr* withError) {
  ErrorPtr failure;
  Path root = fleetdeskPolicyCacheRootWithError(&failure);
  if (!root.has_value()) {
    LogError(failure, kPolicyCachePath);
    Hand(withError, std::move(failure));
    return std::nullopt;
  }
  // The cached policy info entry is a file directly in the root; every other type gets a folder of
  // its own holding PolicyFetchResponse.
  if (policyType == kCachedPolicyInfoKey) {
    return Join(root, std::string(kCachedPolicyInfoKey));
  }
  Path entry = fleetdeskPolicySubPathForType(policyType);
  // An absent or empty type logs and returns nothing, handing no error.
  if (!entry.has_value()) {
    RVLogError(kPolicyCachePath, "Unable to get policy response path for: %@.",
               policyType.value_or("(null)"));
    return std::nullopt;
  }
  const bool capable = MachineCapable();
  // The per-type folder is created and protected only when MachineCapable.
  Path folder = subDirInParent(root, entry, capable, capable,
                               OwnerForDomain(kLocalDomain),
                               GroupForDomain(kLocalDomain), 0755, &failure);
  if (!folder.has_value()) {
    RVLogError(kPolicyCachePath,
               "Failed to create policy cache path at %@/%@: %@", *root, *entry,
               failure);
    Hand(withError, std::move(failure));
    return std::nullopt;
  }
  return Join(folder, "PolicyFetchResponse");
}

// Any other type name becomes its base64 text, broken every 64 characters by CR LF: a
// 100-character encoding gives 64 characters, "\r\n", then 36.
std::optional<std::string> RVPaths::fleetdeskPolicySubPathForType(
    const std::optional<std::string>& policyType) {
  if (!policyType.has_value() || policyType->empty()) return std::nullopt;
  if (*policyType == kCachedPolicyInfoKey) {
    return std::string(kCachedPolicyInfoKey);
  }
  const std::string encoded = absl::Base64Escape(*policyType);
  std::string name;
  for (size_t at = 0; at < encoded.size(); at += 64) {
    if (at > 0) name += "\r\n";
    name += encoded.substr(at, 64);
  }
  return name;
}

// Installer.

std::optional<std::string> RVPaths::createSystemRavelinDirectoryWithError(
    ErrorPtr* error) {
  // Refused with 1005, and logged, when the process is neither root nor testing system paths.
  if (!MachineCapable()) {
    ErrorPtr refusal = RV_PATHS_ERROR(
        kCreateSystemRavelin, 1005, std::nullopt, nullptr,
        "RVPaths creating system domain Ravelin directory without root.");
    LogError(refusal, kCreateSystemRavelin);
    Hand(error, std::move(refusal));
    return std::nullopt;
  }
  // Creates and protects each level down to the updater folder.
  return ravelinDirectoryForDomain(kLocalDomain, true, true, error);
}

std::optional<std::string> RVPaths::createUserRavelinDirectoryWithError(
    ErrorPtr* error) {
  if (IsRoot()) {
    return RefuseAsRoot(
        kCreateUserRavelin,
        "RVPaths creating user domain Ravelin directory as root.", error);
  }
  return ravelinDirectoryForDomain(kUserDomain, true, true, error);
}

// The running program and the install roots.

std::optional<std::string> RVPaths::currentExecutablePathWithError(
    ErrorPtr* error) {
  // Starts at 1025 bytes; calloc hands back a zeroed buffer.
  uint32_t size = 1024 + 1;
  ErrorPtr failure;
  bool failed = false;
  std::optional<std::string> path;
  for (;;) {
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) {
      failed = true;
      failure = RV_PATHS_ERROR(kCurrentExecutablePath, 1004, std::nullopt,
                               platform::Error::FromErrno(errno),
                               "RVPaths could not allocate space for "
                               "executable path.");
      break;
    }
    uint32_t needed = size;
    const int answer = platform::GetExecutablePath(buffer, &needed);
    // An answer of -1 is taken as too small a buffer, with `needed` updated; the loop retries with
    // needed + 1 bytes.
    if (answer == -1) {
      std::free(buffer);
      size = needed + 1;
      continue;
    }
    // Any other non-zero answer is taken as an errno value and nested in error 1004.
    if (answer != 0) {
      std::free(buffer);
      failed = true;
      failure = RV_PATHS_ERROR(kCurrentExecutablePath, 1004, std::nullopt,
                               platform::Error::FromErrno(answer),
                               "RVPaths error obtaining executable path.");
      break;
    }
    // The file-system representation: any bytes but NUL make a path here.
    path = std::string(buffer);
    std::free(buffer);
    // An empty path is a failure too, with no cause.
    if (path->empty()) {
      path.reset();
      failed = true;
      failure =
          RV_PATHS_ERROR(kCurrentExecutablePath, 1004, std::nullopt, nullptr,
                         "RVPaths did not obtain executable path.");
    }
    break;
  }
  if (!failed) return path;
  // When no error object came about, a -1 error of the shared domain is made so the caller still
  // gets one.
  if (failure == nullptr) {
    failure = platform::Error::Create(
        std::string(kRVSharedErrorDomain), -1,
        {{std::string(platform::kLocalizedDescriptionKey),
          platform::Value("RVPaths bailing executable path without error.")}});
  }
  LogError(failure, kCurrentExecutablePath);
  Hand(error, std::move(failure));
  return std::nullopt;
}

// With no testing root the machine root is "/".
std::string RVPaths::systemInstallationRoot() {
  return testingRootPath().value_or("/");
}

// Nothing for root; otherwise the home folder, relocated below the testing root and created there
// when one is set.
std::optional<std::string> RVPaths::userInstallationRoot() {
  if (IsRoot()) return std::nullopt;
  const std::string home = platform::CurrentProcessIdentity().home;
  const std::optional<std::string> root = testingRootPath();
  if (!root.has_value()) return home;
  std::string path = Join(root, home);
  RVOutParameter holder = RVOutParameter::parameter();
  if (!createFullTestingPath(path, &holder)) {
    // A creation failure is reported as an assertion, and the path is returned anyway.
    RV_PATHS_ASSERT(kUserInstallationRoot,
                    "Failed to obtain the test user intallation folder: %@",
                    holder.value());
  }
  return path;
}

std::optional<std::string> RVPaths::privilegedFallbackToolPath() {
  ErrorPtr failure;
  Path folder = systemRavelinDirectoryWithError(&failure);
  // Both agent paths join a fixed relative path onto the updater folder; nothing checks that the
  // file exists.
  return InUpdaterFolder(folder, failure, kRVPathThroughVSUBundleToFallback,
                         kPrivilegedFallbackToolPath);
}

std::optional<std::string> RVPaths::systemAgentPath() {
  ErrorPtr failure;
  Path folder = systemRavelinDirectoryWithError(&failure);
  return InUpdaterFolder(folder, failure, kRVPathThroughVSUBundleToAgent,
                         kSystemAgentPath);
}

// Run as root, the user lookup is refused and logged twice: once by the refusal and once by
// InUpdaterFolder.
std::optional<std::string> RVPaths::userAgentPath() {
  ErrorPtr failure;
  Path folder = userRavelinDirectoryWithError(&failure);
  return InUpdaterFolder(folder, failure, kRVPathThroughVSUBundleToAgent,
                         kUserAgentPath);
}

// System first, then user; nothing only when both fail, so a root process gets at most the system
// path.
std::optional<std::vector<std::string>> RVPaths::agentPaths() {
  std::vector<std::string> paths;
  if (Path system = systemAgentPath()) paths.push_back(*std::move(system));
  if (Path user = userAgentPath()) paths.push_back(*std::move(user));
  if (paths.empty()) return std::nullopt;
  return paths;
}

// Helpers.

std::optional<std::string> RVPaths::subDirInParent(
    const std::optional<std::string>& parent,
    const std::optional<std::string>& name, bool create, bool protect,
    uid_t owner, gid_t group, mode_t mode, ErrorPtr* error) {
  return ItemInParent(kFolderKind, parent, name, create, protect, owner, group,
                      mode, error);
}

std::optional<std::string> RVPaths::fileInParent(
    const std::optional<std::string>& parent,
    const std::optional<std::string>& name, bool create, bool protect,
    uid_t owner, gid_t group, mode_t mode, ErrorPtr* error) {
  return ItemInParent(kFileKind, parent, name, create, protect, owner, group,
                      mode, error);
}

// Owner and group change only when one differs from the current value, through lchown; the mode is
// always set, without following a link. Returns null on success or error 1003.
ErrorPtr RVPaths::setPermissionsOnPath(const std::string& path, uid_t owner,
                                       gid_t group, mode_t mode) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    return RV_PATHS_ERROR(kSetPermissions, 1003, path,
                          platform::Error::FromErrno(errno),
                          "RVPaths could not retrieve file information.");
  }
  if ((owner != kKeepOwner && owner != info.st_uid) ||
      (group != kKeepGroup && group != info.st_gid)) {
    // lchown: a symbolic link's target is never re-owned.
    if (lchown(path.c_str(), owner, group) != 0) {
      return RV_PATHS_ERROR(kSetPermissions, 1003, path,
                            platform::Error::FromErrno(errno),
                            "RVPaths could not set subdirectory ownership.");
    }
  }
  if (const int changed = ChangeMode(path, mode); changed != 0) {
    return RV_PATHS_ERROR(kSetPermissions, 1003, path,
                          platform::Error::FromErrno(changed),
                          "RVPaths could not set subdirectory permissions.");
  }
  return nullptr;
}

// Only the first search result counts, and it must already be a folder; stat follows links, so a
// link to a folder passes.
std::optional<std::string> RVPaths::systemCommonDirectoryAt(uint64_t location,
                                                            ErrorPtr* error) {
  const std::vector<std::string> paths =
      platform::SearchPathForDirectoriesInDomains(
          location, platform::SearchPathDomain::kLocal, true);
  if (paths.empty()) {
    Hand(error, RV_PATHS_ERROR(
                    kSystemCommonDirectory, 1002, std::nullopt, nullptr,
                    "RVPaths could not access system common folder for %lu.",
                    location));
    return std::nullopt;
  }
  struct stat info;
  if (stat(paths[0].c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Hand(error, RV_PATHS_ERROR(kSystemCommonDirectory, 1002, paths[0], nullptr,
                               "RVPaths missing system common folder for: %lu.",
                               location));
    return std::nullopt;
  }
  return paths[0];
}

// Unlike the system lookup, the user folder is created with its parents when missing.
std::optional<std::string> RVPaths::userCommonDirectoryAt(uint64_t location,
                                                          ErrorPtr* error) {
  const std::vector<std::string> paths =
      platform::SearchPathForDirectoriesInDomains(
          location, platform::SearchPathDomain::kUser, true);
  if (paths.empty()) {
    Hand(error,
         RV_PATHS_ERROR(kUserCommonDirectory, 1002, std::nullopt, nullptr,
                        "RVPaths could not access user common folder for %lu.",
                        location));
    return std::nullopt;
  }
  if (ErrorPtr failed =
          platform::FileManager::defaultManager().createDirectoryAtPath(
              paths[0], /*withIntermediateDirectories=*/true)) {
    Hand(error,
         RV_PATHS_ERROR(kUserCommonDirectory, 1002, paths[0], failed,
                        "RVPaths user common folder cannot be created."));
    return std::nullopt;
  }
  return paths[0];
}

std::optional<std::string> RVPaths::commonDirectoryForDomain(int domain,
                                                             uint64_t location,
                                                             ErrorPtr* error) {
  if (domain != kUserDomain && domain != kLocalDomain) {
    RV_PATHS_ASSERT(kCommonDirectory,
                    "Only kUserDomain and kLocalDomain are supported.");
  }
  ErrorPtr failure;
  Path path = IsUser(domain) ? userCommonDirectoryAt(location, &failure)
                             : systemCommonDirectoryAt(location, &failure);
  // Failure is judged by the error, not the path; the error is logged and handed.
  if (failure != nullptr) {
    LogError(failure, kCommonDirectory);
    Hand(error, std::move(failure));
  }
  return path;
}

std::optional<std::string> RVPaths::libraryDirectoryForDomain(int domain,
                                                              ErrorPtr* error) {
  return StandardFolderForDomain(domain, platform::kLibraryDirectoryCode,
                                 kLibraryDirectory, error);
}

std::optional<std::string> RVPaths::applicationSupportDirectoryForDomain(
    int domain, ErrorPtr* error) {
  return StandardFolderForDomain(domain,
                                 platform::kApplicationSupportDirectoryCode,
                                 kApplicationSupportDirectory, error);
}

std::optional<std::string> RVPaths::vantorLibraryDirectoryForDomain(
    int domain, bool create, bool protect, ErrorPtr* error) {
  ErrorPtr parent_error;
  Path parent = libraryDirectoryForDomain(domain, &parent_error);
  return FolderBelow(parent, std::move(parent_error), "Vantor", domain, create,
                     protect, error);
}

std::optional<std::string> RVPaths::vantorApplicationSupportDirectoryForDomain(
    int domain, bool create, bool protect, ErrorPtr* error) {
  ErrorPtr parent_error;
  Path parent = applicationSupportDirectoryForDomain(domain, &parent_error);
  return FolderBelow(parent, std::move(parent_error), "Vantor", domain, create,
                     protect, error);
}

// Library, then its subfolder, then the updater folder; create and protect apply to the two lower
// levels only.
std::optional<std::string> RVPaths::ravelinDirectoryForDomain(int domain,
                                                              bool create,
                                                              bool protect,
                                                              ErrorPtr* error) {
  ErrorPtr parent_error;
  Path parent =
      vantorLibraryDirectoryForDomain(domain, create, protect, &parent_error);
  return FolderBelow(parent, std::move(parent_error), "VantorSoftwareUpdate",
                     domain, create, protect, error);
}

std::optional<std::string> RVPaths::ticketStorePathForDomain(int domain,
                                                             bool create,
                                                             bool protect,
                                                             ErrorPtr* error) {
  return StorePath(kTicketStoreKind, domain, create, protect, error);
}

std::optional<std::string> RVPaths::updateErrorStorePathForDomain(
    int domain, bool create, bool protect, ErrorPtr* error) {
  return StorePath(kUpdateErrorStoreKind, domain, create, protect, error);
}

std::optional<std::string> RVPaths::serverInfoStorePathForDomain(
    int domain, bool create, bool protect, ErrorPtr* error) {
  return StorePath(kServerInfoStoreKind, domain, create, protect, error);
}

std::optional<std::string> RVPaths::productCountingMetricsPathForDomain(
    int domain, ErrorPtr* error) {
  // Root is refused for the user domain only.
  if (IsUser(domain) && IsRoot()) {
    return RefuseAsRoot(
        kProductCountingMetrics,
        "RVPaths accessing user domain Ravelin directory as root.", error);
  }
  // The user domain always creates and protects; the machine domain only when MachineCapable.
  const bool flag = IsUser(domain) || MachineCapable();
  ErrorPtr failure;
  Path path = ravelinDirectoryForDomain(domain, flag, flag, &failure);
  if (path.has_value()) {
    path = fileInParent(path, std::string("CountingMetrics.plist"), flag, flag,
                        OwnerForDomain(domain), GroupForDomain(domain),
                        IsUser(domain) ? 0600 : 0644, &failure);
  }
  if (!path.has_value()) Hand(error, std::move(failure));
  return path;
}

bool RVPaths::createFullTestingPath(const std::string& path,
                                    RVOutParameter* error) {
  // No root, or a path not beginning with the root's text, is reported as an assertion and the
  // folder is still created.
  const std::optional<std::string> root = testingRootPath();
  if (!root.has_value()) {
    RV_PATHS_ASSERT(kCreateFullTestingPath,
                    "RVPaths creating a test path without a test root.");
  } else if (!absl::StartsWith(path, *root)) {
    RV_PATHS_ASSERT(kCreateFullTestingPath,
                    "RVPaths creating a test path not under test root.");
  }
  ErrorPtr failed =
      platform::FileManager::defaultManager().createDirectoryAtPath(
          path, /*withIntermediateDirectories=*/true);
  if (failed == nullptr) return true;
  ErrorPtr wrapped =
      RV_PATHS_ERROR(kCreateFullTestingPath, 1001, path, failed,
                     "RVPaths failed to create the full testing path.");
  // Without an error place the wrapped error is written to the debug log instead.
  if (error != nullptr) {
    error->setValue(wrapped);
  } else {
    RVLogDebug(kCreateFullTestingPath, "Error encountered %@:",
               wrapped != nullptr ? wrapped->description() : std::string());
  }
  return false;
}
