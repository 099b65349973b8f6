// The updater's folder tree: names, modes and owners in the machine and the
// user domain, for a root process, an ordinary user (as a stand-in identity
// and as a real unprivileged child process), the errors with their codes and
// texts, the cache entry names and the relocation root.

#include "Ravelin/Shared/RVPaths.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Ravelin/Shared/RVSharedConstants.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/executable_path.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"
#include "platform/updater/log_capture.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using platform::ErrorPtr;
using platform::logger::Level;
using Path = std::optional<std::string>;
using Operation = std::function<Path(ErrorPtr*)>;

// User id of the User() identity, both effective and real. User-domain items are expected to be
// owned by it, and so are machine items made while testSystemPaths is set. Because it is not 0, a
// process with this identity is not machine-capable unless that setting is on.
constexpr uid_t kUser = 4321;
// User and group id that the child in ARealUnprivilegedProcess really switches to. The home folder
// is handed to this id first, so that the child can build its tree there.
constexpr uid_t kNobody = 65534;

// What lstat reports about one path. The default value, all false and zero, means the path could
// not be examined, so exists is false.
struct Seen {
  bool exists = false;
  bool folder = false;
  bool link = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
};

// Uses lstat rather than stat, so a symbolic link is reported as a link with its own mode and
// owner, not its target's; this is what lets the tests see that links are left alone. The mode
// keeps only the permission and special bits: st_mode 040755 of a folder gives 0755.
Seen Look(const std::string& path) {
  struct stat info;
  // Any lstat failure, not only a missing path, is reported as exists == false.
  if (lstat(path.c_str(), &info) != 0) return {};
  return {.exists = true,
          .folder = S_ISDIR(info.st_mode),
          .link = S_ISLNK(info.st_mode),
          .mode = info.st_mode & 07777,
          .owner = info.st_uid,
          .group = info.st_gid,
          .size = info.st_size};
}

// An item the tree should hold after an operation, relative to a base folder.
struct Item {
  // Path below the base folder; ExpectItems joins the two with a single slash.
  std::string relative;
  bool folder;
  mode_t mode;
};

// Checks each item in turn for existence, kind, exact mode, owner and group. One owner and one
// group apply to the whole list. An empty list checks nothing, which is what the cases use for
// operations that make no item.
void ExpectItems(const std::string& base, const std::vector<Item>& items,
                 uid_t owner, gid_t group) {
  for (const Item& item : items) {
    SCOPED_TRACE(item.relative);
    const Seen seen = Look(base + "/" + item.relative);
    // An ASSERT inside a void helper returns from this helper only. The remaining items are
    // skipped once one is missing, while the calling test goes on.
    ASSERT_TRUE(seen.exists);
    EXPECT_EQ(seen.folder, item.folder);
    // The mode is printed in octal on a mismatch, so it reads as 755 and not as its decimal value
    // 493.
    EXPECT_EQ(seen.mode, item.mode) << std::oct << seen.mode;
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.group, group);
  }
}

// Checks the domain, the numeric code and the exact localized text. The codes follow the table in
// RVPaths.h.
void ExpectError(const ErrorPtr& error, int64_t code,
                 const std::string& message) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), kRVSharedErrorDomain);
  EXPECT_EQ(error->code(), code);
  EXPECT_EQ(error->localized_description(), message);
}

// Answers the path stored under kFilePathErrorKey. When the key is absent or not a string it
// answers an empty string, so a comparison with an expected path fails instead of dereferencing
// null.
std::string ErrorPath(const ErrorPtr& error) {
  const platform::Value* path =
      error->UserInfoValue(platform::kFilePathErrorKey);
  return path != nullptr && path->is_string() ? *path->string_value() : "";
}

// Each test gets two fresh temporary folders. machine_ becomes the system root through
// system_root_, and home_ is the home of both the Root() and the User() identity.
class RVPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the machine tree its standard Library and Application Support folders. Machine
    // common-folder lookups fail with 1002 when these are missing, as MissingStandardFolders
    // shows.
    std::filesystem::create_directories(M("Library/Application Support"));
    // A umask of 077 strips group and other bits from anything made with default modes. Expected
    // modes such as 0755 and 0644 therefore show that RVPaths sets modes explicitly. The previous
    // mask comes back in TearDown.
    old_umask_ = umask(077);
  }
  void TearDown() override {
    umask(old_umask_);
    // Both RVPaths settings are process-wide, and RelocationRoot and
    // MachineItemsOfAProcessThatIsNotMachineCapable set them without undoing them. This reset
    // keeps a relocation root or testSystemPaths from reaching later tests.
    RVPaths::setTestingRootPath(std::nullopt);
    RVPaths::setTestSystemPaths(false);
  }

  // Absolute path of an item in the machine tree; for example, M("Library") lies directly under
  // machine_.
  std::string M(const std::string& relative) const {
    return machine_.Child(relative);
  }
  std::string H(const std::string& relative) const {
    return home_.Child(relative);
  }
  // Effective and real id 0 make this identity machine-capable, and the user domain refuses it
  // with 1001.
  platform::ProcessIdentity Root() const {
    return {.effective_user_id = 0, .real_user_id = 0, .home = home_.path()};
  }
  // An ordinary identity with the same home as Root(), so user-domain paths land under home_.
  platform::ProcessIdentity User() const {
    return {.effective_user_id = kUser,
            .real_user_id = kUser,
            .home = home_.path()};
  }

  // The updater folder relative to either base: M(kUpdater) is the machine's and H(kUpdater) the
  // user's.
  const std::string kUpdater = "Library/Vantor/VantorSoftwareUpdate";
  vt_testing::ScopedTempDir machine_;
  vt_testing::ScopedTempDir home_;
  // Declared after machine_, and members are built in declaration order, so machine_ already has
  // its path when this is constructed. Moving it above machine_ would read a folder that does not
  // exist yet.
  platform::ScopedSystemRoot system_root_{machine_.path()};
  mode_t old_umask_ = 0;
};

// Creation gives root:wheel items their exact modes whatever the umask, and
// later lookups re-protect them.
TEST_F(RVPathsTest, MachineTreeOfARootProcess) {
  // Giving items to owner 0 and group 0 needs a real root process, so without one the test is
  // skipped rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "giving items to root needs root";
  // For the rest of the test, RVPaths sees this identity through
  // platform::CurrentProcessIdentity().
  platform::ScopedProcessIdentity identity(Root());
  const std::string updater = M(kUpdater);

  // Lookups that never create: named, nothing made.
  struct Named {
    const char* name;
    Operation operation;
    std::string path;
  };
  // None of these lookups may create anything; the two Vantor folders are checked to be absent
  // right after the loop. Library already exists from SetUp, so it is named without error.
  const Named named[] = {
      {"updater folder", RVPaths::systemRavelinDirectoryWithError, updater},
      {"Vantor library folder", RVPaths::systemVantorLibraryDirectoryWithError,
       M("Library/Vantor")},
      {"Vantor application-support folder",
       RVPaths::systemVantorApplicationSupportDirectoryWithError,
       M("Library/Application Support/Vantor")},
      {"Library", RVPaths::systemLibraryDirectoryWithError, M("Library")},
      {"enrolment token",
       [](ErrorPtr*) { return RVPaths::deviceEnrollmentTokenPath(); },
       M("Library/Vantor/Vireo/CloudManagementEnrollmentToken")},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    ErrorPtr error;
    EXPECT_EQ(n.operation(&error), n.path);
    EXPECT_EQ(error, nullptr);
  }
  // Even a root process names the updater and Vantor folders without making them.
  EXPECT_FALSE(Look(M("Library/Vantor")).exists);
  EXPECT_FALSE(Look(M("Library/Application Support/Vantor")).exists);

  struct Made {
    const char* name;
    Operation operation;
    std::string path;
    std::vector<Item> items;
  };
  // The cases run in order and build on each other. The first makes Library/Vantor and the updater
  // folder, and each later case makes only its own items inside. Machine modes are 0755 for
  // folders and 0644 for files, except the DM token file at 0600.
  const Made made[] = {
      {"create the updater folder",
       RVPaths::createSystemRavelinDirectoryWithError,
       updater,
       {{"Library/Vantor", true, 0755}, {kUpdater, true, 0755}}},
      {"ticket store",
       RVPaths::systemTicketStorePathWithError,
       updater + "/TicketStore/Ravelin.ticketstore",
       {{kUpdater + "/TicketStore", true, 0755},
        {kUpdater + "/TicketStore/Ravelin.ticketstore", false, 0644}}},
      {"update error store",
       RVPaths::systemUpdateErrorStorePathWithError,
       updater + "/Errors/Updates.errorstore",
       {{kUpdater + "/Errors", true, 0755},
        {kUpdater + "/Errors/Updates.errorstore", false, 0644}}},
      {"server info store",
       RVPaths::systemServerInfoStorePathWithError,
       updater + "/Servers",
       {{kUpdater + "/Servers", true, 0755}}},
      {"reporting attributes",
       RVPaths::systemProductReportingAttributesPathWithError,
       updater + "/ReportingAttributes.plist",
       {{kUpdater + "/ReportingAttributes.plist", false, 0644}}},
      {"counting metrics",
       RVPaths::systemProductCountingMetricsPathWithError,
       updater + "/CountingMetrics.plist",
       {{kUpdater + "/CountingMetrics.plist", false, 0644}}},
      {"DM token file",
       RVPaths::fleetdeskTokenPathWithError,
       M("Library/Application Support/Vantor/CloudManagement"),
       {{"Library/Application Support/Vantor", true, 0755},
        {"Library/Application Support/Vantor/CloudManagement", false, 0600}}},
      {"policy cache root",
       RVPaths::fleetdeskPolicyCacheRootWithError,
       updater + "/Fleetdesk",
       {{kUpdater + "/Fleetdesk", true, 0755}}},
      {"policy cache entry",
       [](ErrorPtr* error) {
         // Only the folder named after the encoded type is made. PolicyFetchResponse inside it is
         // named but left unwritten, as checked after the loop.
         return RVPaths::fleetdeskPolicyCachePath(
             std::string("vantor/machine-level-tarrant"), error);
       },
       updater + "/Fleetdesk/dmFudG9yL21hY2hpbmUtbGV2ZWwtdGFycmFudA==/"
                 "PolicyFetchResponse",
       {{kUpdater + "/Fleetdesk/dmFudG9yL21hY2hpbmUtbGV2ZWwtdGFycmFudA==", true,
         0755}}},
      {"signing-key record",
       [](ErrorPtr* error) {
         // kCachedPolicyInfoKey is used as the entry name itself, not encoded. It names a file
         // directly in the existing cache root, so no new item is expected.
         return RVPaths::fleetdeskPolicyCachePath(
             std::string(kCachedPolicyInfoKey), error);
       },
       updater + "/Fleetdesk/CachedPolicyInfo",
       {}},
  };
  // Every item in the machine tree is expected to be owned by 0, group 0.
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    ErrorPtr error;
    EXPECT_EQ(m.operation(&error), m.path);
    EXPECT_EQ(error, nullptr);
    ExpectItems(machine_.path(), m.items, 0, 0);
  }
  // The DM token file was made empty because it was missing.
  EXPECT_EQ(Look(M("Library/Application Support/Vantor/CloudManagement")).size,
            0);
  // Cache files are the storage's to write.
  EXPECT_FALSE(Look(updater + "/Fleetdesk/CachedPolicyInfo").exists);
  EXPECT_FALSE(Look(updater +
                    "/Fleetdesk/dmFudG9yL21hY2hpbmUtbGV2ZWwtdGFycmFudA==/"
                    "PolicyFetchResponse")
                   .exists);

  // Items that drifted get their owner and mode back on the next lookup.
  const std::string token =
      M("Library/Application Support/Vantor/CloudManagement");
  // The token file's mode and owner and the Vantor folder's mode are drifted here. One lookup must
  // then restore all three, including the parent folder it passes through.
  ASSERT_EQ(chmod(token.c_str(), 0644), 0);
  ASSERT_EQ(chown(token.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chmod(M("Library/Application Support/Vantor").c_str(), 0700), 0);
  ErrorPtr error;
  ASSERT_EQ(RVPaths::fleetdeskTokenPathWithError(&error), token);
  ExpectItems(
      machine_.path(),
      {{"Library/Application Support/Vantor", true, 0755},
       {"Library/Application Support/Vantor/CloudManagement", false, 0600}},
      0, 0);

  // The agent's programs in the machine's bundle; a root process has no user
  // agent.
  EXPECT_EQ(
      RVPaths::privilegedFallbackToolPath(),
      updater + "/VantorSoftwareUpdate.bundle/Contents/Helpers/Launchwarden");
  // The agent executable inside the bundle in the machine's updater folder.
  const std::string agent =
      updater +
      "/VantorSoftwareUpdate.bundle/Contents/Helpers/"
      "VantorSoftwareUpdateAgent.app/Contents/MacOS/VantorSoftwareUpdateAgent";
  EXPECT_EQ(RVPaths::systemAgentPath(), agent);
  // Only the machine's agent is listed, because a root process has no user installation root.
  EXPECT_EQ(RVPaths::agentPaths(), std::vector<std::string>{agent});
  // No relocation root is set, so the install root is "/" even though system_root_ points the
  // machine folders at machine_.
  EXPECT_EQ(RVPaths::systemInstallationRoot(), "/");
}

// Needs no real root, because only the reported identity has effective id 0. Each user-domain
// operation must fail with 1001 and its own text, with exactly one error log from the named
// function.
TEST_F(RVPathsTest, UserDomainRefusesARootProcess) {
  platform::ScopedProcessIdentity identity(Root());
  const char kLibrary[] =
      "RVPaths accessing user domain Library directory as root.";
  const char kRavelin[] =
      "RVPaths accessing user domain Ravelin directory as root.";
  const char kTicket[] = "RVPaths accessing user domain ticket store as root.";
  const char kActives[] =
      "RVPaths accessing user domain product actives store as root.";
  struct Case {
    const char* function;
    Operation operation;
    const char* message;
  };
  // Several operations report through the function they call and share its text. For example,
  // userProductCountingMetricsPathWithError logs from productCountingMetricsPathForDomain with the
  // Ravelin-directory message.
  const Case cases[] = {
      {"+[RVPaths userLibraryDirectoryWithError:]",
       RVPaths::userLibraryDirectoryWithError, kLibrary},
      {"+[RVPaths userVantorLibraryDirectoryWithError:]",
       RVPaths::userVantorLibraryDirectoryWithError, kLibrary},
      {"+[RVPaths userVantorApplicationSupportDirectoryWithError:]",
       RVPaths::userVantorApplicationSupportDirectoryWithError, kLibrary},
      {"+[RVPaths userApplicationSupportDirectoryWithError:]",
       RVPaths::userApplicationSupportDirectoryWithError,
       "RVPaths accessing user domain Application Support directory as root."},
      {"+[RVPaths userRavelinDirectoryWithError:]",
       RVPaths::userRavelinDirectoryWithError, kRavelin},
      {"+[RVPaths productCountingMetricsPathForDomain:error:]",
       RVPaths::userProductCountingMetricsPathWithError, kRavelin},
      {"+[RVPaths userTicketStorePathWithError:]",
       RVPaths::userTicketStorePathWithError, kTicket},
      {"+[RVPaths userServerInfoStorePathWithError:]",
       RVPaths::userServerInfoStorePathWithError, kTicket},
      {"+[RVPaths userUpdateErrorStorePathWithError:]",
       RVPaths::userUpdateErrorStorePathWithError,
       "RVPaths accessing user domain update error store as root."},
      {"+[RVPaths userRavelinSubDirectoryWithName:error:]",
       [](ErrorPtr* e) {
         return RVPaths::userRavelinSubDirectoryWithName("X", e);
       },
       kActives},
      {"+[RVPaths userRavelinSubDirectoryWithName:error:]",
       RVPaths::userProductReportingAttributesPathWithError, kActives},
      {"+[RVPaths userRavelinSubDirectoryWithName:error:]",
       RVPaths::userProductActivesStorePathWithError, kActives},
      {"+[RVPaths userRavelinSubDirectoryWithName:error:]",
       RVPaths::userStatsCollectionPathWithError, kActives},
      {"+[RVPaths(Installer) createUserRavelinDirectoryWithError:]",
       RVPaths::createUserRavelinDirectoryWithError,
       "RVPaths creating user domain Ravelin directory as root."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh capture for each case, so the log count is per operation.
    RVLogCapture logs;
    ErrorPtr error;
    EXPECT_EQ(c.operation(&error), std::nullopt);
    ExpectError(error, 1001, c.message);
    // Exactly one log: the refusal is logged where it is found, and not again by each caller it
    // passes through.
    ASSERT_EQ(logs.calls().size(), 1u);
    EXPECT_EQ(logs.calls()[0].level, Level::kError);
    EXPECT_EQ(logs.calls()[0].function, c.function);
  }
  // Both come from the user's home, which a root process does not have, so they answer nothing,
  // without an error.
  EXPECT_EQ(RVPaths::userInstallationRoot(), std::nullopt);
  EXPECT_EQ(RVPaths::userAgentPath(), std::nullopt);
  // Nothing of the user's was made.
  EXPECT_FALSE(Look(H("Library")).exists);
}

TEST_F(RVPathsTest, UserTreeOfAnOrdinaryUser) {
  // Owner kUser can only be given to items by a real root process, even though the reported
  // identity is an ordinary user.
  if (geteuid() != 0) GTEST_SKIP() << "giving items to another user needs root";
  platform::ScopedProcessIdentity identity(User());
  const std::string updater = H(kUpdater);
  // User items keep the group they were made with, which is the test process's effective group.
  const gid_t group = getegid();  // left as the folders were made

  ErrorPtr error;
  // The user's Library and Application Support are made when missing.
  EXPECT_EQ(RVPaths::userApplicationSupportDirectoryWithError(&error),
            H("Library/Application Support"));
  EXPECT_TRUE(Look(H("Library/Application Support")).folder);
  // The Vantor folders are protected but never made.
  EXPECT_EQ(RVPaths::userRavelinDirectoryWithError(&error), updater);
  EXPECT_FALSE(Look(H("Library/Vantor")).exists);

  struct Made {
    const char* name;
    Operation operation;
    std::string path;
    std::vector<Item> items;
  };
  // Stores and their folders are private to the user in this domain (0700 folders, 0600 files),
  // while Library/Vantor and the updater folder stay 0755. Every case after the first relies on
  // the updater folder the first one made.
  const Made made[] = {
      {"create the updater folder",
       RVPaths::createUserRavelinDirectoryWithError,
       updater,
       {{"Library/Vantor", true, 0755}, {kUpdater, true, 0755}}},
      {"ticket store",
       RVPaths::userTicketStorePathWithError,
       updater + "/TicketStore/Ravelin.ticketstore",
       {{kUpdater + "/TicketStore", true, 0700},
        {kUpdater + "/TicketStore/Ravelin.ticketstore", false, 0600}}},
      {"update error store",
       RVPaths::userUpdateErrorStorePathWithError,
       updater + "/Errors/Updates.errorstore",
       {{kUpdater + "/Errors", true, 0700},
        {kUpdater + "/Errors/Updates.errorstore", false, 0600}}},
      {"server info store",
       RVPaths::userServerInfoStorePathWithError,
       updater + "/Servers",
       {{kUpdater + "/Servers", true, 0700}}},
      {"reports",
       RVPaths::userProductReportingAttributesPathWithError,
       updater + "/Reports",
       {{kUpdater + "/Reports", true, 0700}}},
      {"actives",
       RVPaths::userProductActivesStorePathWithError,
       updater + "/Actives",
       {{kUpdater + "/Actives", true, 0700}}},
      {"stats",
       RVPaths::userStatsCollectionPathWithError,
       updater + "/Stats/Ravelin.stats",
       {{kUpdater + "/Stats", true, 0700},
        {kUpdater + "/Stats/Ravelin.stats", false, 0600}}},
      {"named sub-folder",
       [](ErrorPtr* e) {
         // Any name gets its own private sub-folder directly in the updater folder.
         return RVPaths::userRavelinSubDirectoryWithName("Mine", e);
       },
       updater + "/Mine",
       {{kUpdater + "/Mine", true, 0700}}},
      {"counting metrics",
       RVPaths::userProductCountingMetricsPathWithError,
       updater + "/CountingMetrics.plist",
       {{kUpdater + "/CountingMetrics.plist", false, 0600}}},
      {"Vantor application-support folder",
       RVPaths::userVantorApplicationSupportDirectoryWithError,
       H("Library/Application Support/Vantor"),
       {}},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    ErrorPtr failure;
    EXPECT_EQ(m.operation(&failure), m.path);
    EXPECT_EQ(failure, nullptr);
    // Items are owned by kUser with the test's own group; only the reported identity makes them
    // the user's.
    ExpectItems(home_.path(), m.items, kUser, group);
  }
  EXPECT_EQ(RVPaths::userInstallationRoot(), home_.path());
  // There are two agent paths because the identity has a home, and the user's agent comes after
  // the machine's.
  ASSERT_TRUE(RVPaths::agentPaths().has_value());
  EXPECT_EQ(RVPaths::agentPaths()->size(), 2u);
  EXPECT_EQ(RVPaths::agentPaths()->at(1),
            absl::StrCat(updater, "/", kRVPathThroughVSUBundleToAgent));
}

// A process that is not machine-capable names machine items and leaves them
// alone; with testSystemPaths it makes them, for its real user.
TEST_F(RVPathsTest, MachineItemsOfAProcessThatIsNotMachineCapable) {
  // Effective id kUser with testSystemPaths unset, so the process is not machine-capable.
  platform::ScopedProcessIdentity identity(User());
  const std::string updater = M(kUpdater);
  struct Case {
    const char* name;
    Operation operation;
    std::string path;
  };
  // Every path comes back without error, and the checks after the loop show nothing was made in
  // the machine tree. That holds even for the token file and the cache-entry folder, which a
  // machine-capable process would make.
  const Case cases[] = {
      {"updater folder", RVPaths::systemRavelinDirectoryWithError, updater},
      {"ticket store", RVPaths::systemTicketStorePathWithError,
       updater + "/TicketStore/Ravelin.ticketstore"},
      {"DM token", RVPaths::fleetdeskTokenPathWithError,
       M("Library/Application Support/Vantor/CloudManagement")},
      {"cache entry",
       [](ErrorPtr* e) {
         return RVPaths::fleetdeskPolicyCachePath(std::string("a"), e);
       },
       updater + "/Fleetdesk/YQ==/PolicyFetchResponse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    EXPECT_EQ(c.operation(&error), c.path);
    EXPECT_EQ(error, nullptr);
  }
  EXPECT_FALSE(Look(M("Library/Vantor")).exists);
  EXPECT_FALSE(Look(M("Library/Application Support/Vantor")).exists);

  // Making the machine's updater folder is refused outright with 1005 and one log, and nothing is
  // made.
  RVLogCapture logs;
  ErrorPtr error;
  EXPECT_EQ(RVPaths::createSystemRavelinDirectoryWithError(&error),
            std::nullopt);
  ExpectError(error, 1005,
              "RVPaths creating system domain Ravelin directory without root.");
  EXPECT_EQ(logs.calls().size(), 1u);
  EXPECT_FALSE(Look(M("Library/Vantor")).exists);

  // What follows gives items to kUser, which needs real root, so an unprivileged run ends here
  // with the refusal already checked.
  if (geteuid() != 0) return;
  // testSystemPaths makes the same identity machine-capable. Machine items then belong to the real
  // user id, kUser, and keep the group they were made with.
  RVPaths::setTestSystemPaths(true);
  error = nullptr;
  EXPECT_EQ(RVPaths::createSystemRavelinDirectoryWithError(&error), updater);
  EXPECT_EQ(error, nullptr);
  ExpectItems(machine_.path(),
              {{"Library/Vantor", true, 0755}, {kUpdater, true, 0755}}, kUser,
              getegid());
}

// The same as a real process without privileges: a child that drops them.
TEST_F(RVPathsTest, ARealUnprivilegedProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  // The child must search through machine_ to reach machine paths, so the machine base is opened
  // to others.
  ASSERT_EQ(chmod(machine_.path().c_str(), 0755), 0);
  // The child must own home_ to make its user tree there.
  ASSERT_EQ(chown(home_.path().c_str(), kNobody, kNobody), 0);
  // The lambda's return value becomes the child's exit code, and what it writes to out comes back
  // as child.report.
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int out) {
    // Supplementary groups go first, then the group ids, then the user ids. Once the user id is no
    // longer 0 the process can change neither its groups nor its group ids, so this order is
    // required. Exit code 2 marks a failed drop.
    if (setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      return 2;
    }
    // Points the home folder at home_ for the child's user-domain lookups.
    platform::ScopedHomeDirectory home(home_.path());
    std::string report;
    // One report line per call: the path or "none", a bar, then the error code or 0.
    auto note = [&report](const Path& path, const ErrorPtr& error) {
      absl::StrAppend(&report, path.value_or("none"), "|",
                      error != nullptr ? error->code() : 0, "\n");
    };
    ErrorPtr error;
    note(RVPaths::userTicketStorePathWithError(&error), error);
    error = nullptr;
    note(RVPaths::systemRavelinDirectoryWithError(&error), error);
    error = nullptr;
    note(RVPaths::createSystemRavelinDirectoryWithError(&error), error);
    // Exit code 3 marks a short write, so a partial report cannot pass for success.
    const ssize_t written = write(out, report.data(), report.size());
    return written == static_cast<ssize_t>(report.size()) ? 0 : 3;
  });
  ASSERT_EQ(child.exit_code, 0);
  const std::string& report = child.report;

  const std::vector<std::string> lines =
      absl::StrSplit(report, '\n', absl::SkipEmpty());
  // One line per call, in the order the calls were made.
  ASSERT_EQ(lines.size(), 3u) << report;
  // The user's ticket store is made by a truly unprivileged process. The machine's updater folder
  // is named without error even though it does not exist, and making it is refused with 1005.
  EXPECT_EQ(lines[0], H(kUpdater) + "/TicketStore/Ravelin.ticketstore|0");
  EXPECT_EQ(lines[1], M(kUpdater) + "|0");
  EXPECT_EQ(lines[2], "none|1005");
  // The child made these after dropping privileges, so they are owned by kNobody and carry group
  // kNobody.
  ExpectItems(home_.path(),
              {{"Library/Vantor", true, 0755},
               {kUpdater, true, 0755},
               {kUpdater + "/TicketStore", true, 0700},
               {kUpdater + "/TicketStore/Ravelin.ticketstore", false, 0600}},
              kNobody, kNobody);
  // The refused creation left no trace in the machine tree.
  EXPECT_FALSE(Look(M("Library/Vantor")).exists);
}

// The cases run in order on one tree, each placing its obstacle on top of what the previous case
// left.
TEST_F(RVPathsTest, ItemsInTheWayAreNeverTouched) {
  if (geteuid() != 0) GTEST_SKIP() << "giving items to root needs root";
  platform::ScopedProcessIdentity identity(Root());
  ErrorPtr error;
  // The updater folder is made first, so each case's obstacle is the only thing in the way.
  ASSERT_TRUE(RVPaths::createSystemRavelinDirectoryWithError(&error));
  const std::string updater = M(kUpdater);
  // Link target: a kUser-owned 0700 folder holding a 0644 file. Their owners and modes must
  // survive every failed operation.
  const std::string elsewhere = machine_.Child("elsewhere");
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(chown(elsewhere.c_str(), kUser, kUser), 0);
  vt_testing::WriteFile(elsewhere + "/target");
  ASSERT_EQ(chmod((elsewhere + "/target").c_str(), 0644), 0);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    Operation operation;
    std::string in_the_way;
    const char* message;
    // False only for the updater folder itself, whose obstacle text does not reach the log.
    bool logged;  // by the file helper or the store operation
  };
  const Case cases[] = {
      {"a file where the ticket store folder belongs",
       [&] { vt_testing::WriteFile(updater + "/TicketStore"); },
       RVPaths::systemTicketStorePathWithError, updater + "/TicketStore",
       "RVPaths file in the way of subdirectory.", true},
      {"a folder where the ticket store file belongs",
       [&] {
         // Clears the file from the previous case before placing a folder where the store file
         // belongs.
         std::filesystem::remove(updater + "/TicketStore");
         std::filesystem::create_directories(
             updater + "/TicketStore/Ravelin.ticketstore");
       },
       RVPaths::systemTicketStorePathWithError,
       updater + "/TicketStore/Ravelin.ticketstore",
       "RVPaths subdirectory in the way of file.", true},
      {"a link where the server info store belongs",
       [&] {
         // A link to a folder is refused with the file-in-the-way text, since it is not taken for
         // the folder it points at.
         std::filesystem::create_directory_symlink(elsewhere,
                                                   updater + "/Servers");
       },
       RVPaths::systemServerInfoStorePathWithError, updater + "/Servers",
       "RVPaths file in the way of subdirectory.", true},
      {"a link where the DM token file belongs",
       [&] {
         std::filesystem::create_directories(
             M("Library/Application Support/Vantor"));
         // This link points at a file, yet it is refused with the subdirectory-in-the-way text.
         std::filesystem::create_symlink(
             elsewhere + "/target",
             M("Library/Application Support/Vantor/CloudManagement"));
       },
       RVPaths::fleetdeskTokenPathWithError,
       M("Library/Application Support/Vantor/CloudManagement"),
       "RVPaths subdirectory in the way of file.", true},
      {"a link where the updater folder belongs",
       [&] {
         // The whole updater folder is replaced by a link, so the lookup meets the obstacle at its
         // own path.
         std::filesystem::remove_all(updater);
         std::filesystem::create_directory_symlink(elsewhere, updater);
       },
       RVPaths::systemRavelinDirectoryWithError, updater,
       "RVPaths file in the way of subdirectory.", false},
  };
  // Each failure is 1003 and names the path of the obstacle itself, not of what lies behind it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    RVLogCapture logs;
    ErrorPtr failure;
    EXPECT_EQ(c.operation(&failure), std::nullopt);
    ExpectError(failure, 1003, c.message);
    EXPECT_EQ(ErrorPath(failure), c.in_the_way);
    EXPECT_EQ(logs.Count(c.message) > 0, c.logged);
  }
  // What the links point at kept its owner and mode.
  EXPECT_EQ(Look(elsewhere).mode, 0700u);
  EXPECT_EQ(Look(elsewhere).owner, kUser);
  EXPECT_EQ(Look(elsewhere + "/target").mode, 0644u);
  EXPECT_EQ(Look(elsewhere + "/target").owner, 0u);
  // The updater folder is still the link and was not replaced by a real folder.
  EXPECT_TRUE(Look(updater).link);

  // A process that is not machine-capable neither makes nor protects, so the
  // link is no obstacle to naming the path.
  platform::ScopedProcessIdentity user(User());
  // The same link causes no error for this identity: the path is only named, never made or
  // protected.
  EXPECT_EQ(RVPaths::systemRavelinDirectoryWithError(&error), updater);
}

// Runs without root, since it only removes a folder and reads the errors.
TEST_F(RVPathsTest, MissingStandardFolders) {
  platform::ScopedProcessIdentity identity(User());
  // The folder is empty, so a plain remove succeeds.
  std::filesystem::remove(M("Library/Application Support"));
  struct Case {
    const char* name;
    Operation operation;
  };
  const Case cases[] = {
      {"Vantor application support",
       RVPaths::systemVantorApplicationSupportDirectoryWithError},
      {"DM token", RVPaths::fleetdeskTokenPathWithError},
  };
  // Both operations fail in the shared common-folder lookup. They return the same code, text and
  // path, and only that lookup logs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVLogCapture logs;
    ErrorPtr error;
    EXPECT_EQ(c.operation(&error), std::nullopt);
    ExpectError(error, 1002, "RVPaths missing system common folder for: 14.");
    EXPECT_EQ(ErrorPath(error), M("Library/Application Support"));
    EXPECT_EQ(logs.calls().size(), 1u);
    EXPECT_EQ(
        logs.calls()[0].function,
        "+[RVPaths(PrivateMethods) commonDirectoryForDomain:location:error:]");
  }
  // Never made by a lookup.
  EXPECT_FALSE(Look(M("Library/Application Support")).exists);

  ErrorPtr error;
  {
    // With an empty home the user's Library cannot be found at all, giving 1002 with its own text.
    platform::ScopedProcessIdentity homeless(
        {.effective_user_id = kUser, .real_user_id = kUser, .home = ""});
    EXPECT_EQ(RVPaths::userLibraryDirectoryWithError(&error), std::nullopt);
    ExpectError(error, 1002,
                "RVPaths could not access user common folder for 5.");
  }
  // A plain file named Library in the home keeps the user lookup from making the folder. The error
  // names that file and carries the file system's failure as its underlying error.
  vt_testing::WriteFile(H("Library"));
  error = nullptr;
  EXPECT_EQ(RVPaths::userVantorLibraryDirectoryWithError(&error), std::nullopt);
  ExpectError(error, 1002, "RVPaths user common folder cannot be created.");
  EXPECT_EQ(ErrorPath(error), H("Library"));
  ASSERT_NE(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      nullptr);
}

// Runs without an identity or root, since naming a cache entry touches no file.
TEST_F(RVPathsTest, CacheEntryNames) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> name;
  };
  // 48 bytes encode to exactly 64 characters (48 / 3 × 4), one full line with no break. 49 bytes
  // need 17 groups, or 68 characters, so a CR LF follows the 64th character: 68 + 2 = 70.
  const std::string type48(48, 'a');
  const std::string type49(49, 'a');
  const Case cases[] = {
      {"CachedPolicyInfo", "CachedPolicyInfo"},
      {"vantor/machine-level-tarrant",
       "dmFudG9yL21hY2hpbmUtbGV2ZWwtdGFycmFudA=="},
      {"vantor/machine-level-apps", "dmFudG9yL21hY2hpbmUtbGV2ZWwtYXBwcw=="},
      {"f", "Zg=="},
      {"foobar", "Zm9vYmFy"},
      {type48, std::string()},
      {type49, std::string()},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    const Path name = RVPaths::fleetdeskPolicySubPathForType(c.type);
    // The names in the table are not compared for these two types; their length and line breaks
    // are checked instead.
    if (c.type == type48) {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(name->size(), 64u);
      EXPECT_EQ(name->find('\r'), std::string::npos);
    } else if (c.type == type49) {
      ASSERT_TRUE(name.has_value());
      // 49 bytes: 68 characters, broken after the 64th, no break at the end.
      EXPECT_EQ(name->size(), 70u);
      EXPECT_EQ(name->substr(0, 4), "YWFh");
      EXPECT_EQ(name->substr(64, 2), "\r\n");
      EXPECT_EQ(name->substr(66), "YQ==");
    } else {
      EXPECT_EQ(name, c.name);
    }
  }
  // 192 bytes: four full lines.
  std::string line;
  // 16 groups of 4 characters make one 64-character line. 192 bytes encode to 256 characters, so
  // four such lines are joined by three CR LF, with none at the end.
  for (int i = 0; i < 16; ++i) line += "YWFh";
  EXPECT_EQ(RVPaths::fleetdeskPolicySubPathForType(std::string(192, 'a')),
            absl::StrCat(line, "\r\n", line, "\r\n", line, "\r\n", line));
}

TEST_F(RVPathsTest, CachePathsThatCannotBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "giving items to root needs root";
  platform::ScopedProcessIdentity identity(Root());
  // "ab?cde" is "YWI/Y2Rl": a name below a folder that does not exist.
  RVLogCapture logs;
  ErrorPtr error;
  // The slash in the encoded name makes a two-level path whose first level does not exist. Making
  // it fails with ENOENT, which comes back as the underlying error of a 1003, with one log from
  // the cache code.
  EXPECT_EQ(RVPaths::fleetdeskPolicyCachePath(std::string("ab?cde"), &error),
            std::nullopt);
  ExpectError(error, 1003, "RVPaths could not create subdirectory.");
  const auto cause =
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code(), ENOENT);
  EXPECT_EQ(logs.Count("Failed to create policy cache path at "), 1);

  logs.Clear();
  error = nullptr;
  // Unlike the other failures, a missing type gives no error object, only an error log from
  // fleetdeskPolicyCachePath.
  EXPECT_EQ(RVPaths::fleetdeskPolicyCachePath(std::nullopt, &error),
            std::nullopt);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(logs.Contains(Level::kError,
                            "+[RVPaths fleetdeskPolicyCachePath:withError:]",
                            "Unable to get policy response path for: (null)."));
}

TEST_F(RVPathsTest, ExecutablePath) {
  ErrorPtr error;
  // The real path is compared with what the kernel reports through /proc/self/exe.
  EXPECT_EQ(RVPaths::currentExecutablePathWithError(&error),
            std::filesystem::read_symlink("/proc/self/exe").string());
  {
    // Longer than the first buffer: obtained through a second, larger one.
    const std::string deep = "/" + std::string(3000, 'd') + "/agent";
    platform::ScopedExecutablePath path(deep);
    EXPECT_EQ(RVPaths::currentExecutablePathWithError(&error), deep);
  }
  struct Case {
    int failure;
    const char* message;
  };
  // A failing path query is reported as 1004 with one log, carrying the failure code as the
  // underlying error.
  const Case cases[] = {
      {ENOENT, "RVPaths error obtaining executable path."},
  };
  for (const Case& c : cases) {
    platform::ScopedExecutablePath failing =
        platform::ScopedExecutablePath::Failing(c.failure);
    RVLogCapture logs;
    error = nullptr;
    EXPECT_EQ(RVPaths::currentExecutablePathWithError(&error), std::nullopt);
    ExpectError(error, 1004, c.message);
    EXPECT_EQ(
        error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey)
            ->code(),
        c.failure);
    EXPECT_EQ(logs.calls().size(), 1u);
  }
  // An empty path counts as not obtained: 1004 with its own text.
  platform::ScopedExecutablePath empty("");
  error = nullptr;
  EXPECT_EQ(RVPaths::currentExecutablePathWithError(&error), std::nullopt);
  ExpectError(error, 1004, "RVPaths did not obtain executable path.");
}

TEST_F(RVPathsTest, HelpersReportMissingArgumentsAndNeverFollowLinks) {
  RVLogCapture logs;
  ErrorPtr error;
  // A missing parent is refused before anything on disk is touched.
  EXPECT_EQ(RVPaths::subDirInParent(std::nullopt, std::string("x"), true, true,
                                    -1, -1, 0755, &error),
            std::nullopt);
  ExpectError(error, 1003, "RVPaths could not determine subdirectory.");
  EXPECT_EQ(logs.Count("RVPaths subdir helper missing args."),
            2);  // log, handler

  // Without an error place the helper still works.
  logs.Clear();
  // A null error place is logged as a missing argument, yet the file is still made. It gets its
  // exact mode despite the 077 umask.
  EXPECT_EQ(RVPaths::fileInParent(machine_.path(), std::string("f"), true,
                                  false, -1, -1, 0640, nullptr),
            M("f"));
  EXPECT_EQ(Look(M("f")).mode, 0640u);
  EXPECT_EQ(logs.Count("RVPaths file helper missing args."), 2);

  // setPermissionsOnPath returns its error instead of filling an error place; for a missing path
  // it fails while reading the item's information.
  error = RVPaths::setPermissionsOnPath(M("missing"), -1, -1, 0700);
  ExpectError(error, 1003, "RVPaths could not retrieve file information.");
  std::filesystem::create_symlink(M("f"), M("link"));
  // Called on a link, it refuses rather than reaching the target, so f keeps 0640.
  error = RVPaths::setPermissionsOnPath(M("link"), -1, -1, 0777);
  ExpectError(error, 1003, "RVPaths could not set subdirectory permissions.");
  EXPECT_EQ(Look(M("f")).mode, 0640u);
}

TEST_F(RVPathsTest, RelocationRoot) {
  platform::ScopedProcessIdentity identity(
      {.effective_user_id = kUser, .real_user_id = kUser, .home = "/home/u"});
  vt_testing::ScopedTempDir relocated;
  const std::string root = relocated.Child("R");
  // R does not exist yet; the first machine lookup makes it, with Library beneath.
  RVPaths::setTestingRootPath(root);
  ErrorPtr error;
  EXPECT_EQ(RVPaths::systemInstallationRoot(), root);
  EXPECT_EQ(RVPaths::systemLibraryDirectoryWithError(&error),
            root + "/Library");
  EXPECT_TRUE(Look(root + "/Library").folder);
  EXPECT_EQ(RVPaths::systemApplicationSupportDirectoryWithError(&error),
            root + "/Library/Application Support");
  EXPECT_EQ(RVPaths::userLibraryDirectoryWithError(&error),
            root + "/home/u/Library");
  EXPECT_TRUE(Look(root + "/home/u/Library").folder);
  EXPECT_EQ(RVPaths::userInstallationRoot(), root + "/home/u");
  EXPECT_EQ(error, nullptr);

  // A root that cannot be made: the path all the same, with the error.
  vt_testing::WriteFile(relocated.Child("file"));
  // A relocation root that is a plain file cannot hold folders.
  RVPaths::setTestingRootPath(relocated.Child("file"));
  EXPECT_EQ(RVPaths::systemLibraryDirectoryWithError(&error),
            relocated.Child("file") + "/Library");
  // The code is 1001, the code for a relocated folder that could not be made, rather than 1002.
  ExpectError(error, 1001, "RVPaths failed to create the full testing path.");
}

}  // namespace
