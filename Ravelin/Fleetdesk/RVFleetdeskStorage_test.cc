// The device-management state on disk: where the enrolment token comes from,
// the DM token's life cycle, the device id and the policy cache, with no token
// ever in a log line.

#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "Ravelin/Shared/RVPaths.h"
#include "gtest/gtest.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"
#include "platform/updater/log_capture.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using platform::logger::Level;
using vt_testing::ReadFile;
using vt_testing::WriteFileMakingFolders;

// Three distinct UUID-shaped tokens, so each case can tell which source a returned token came
// from; TearDown also checks that none of them, nor the DM tokens used below, appears in any
// logged line.
constexpr char kPolicyToken[] = "123e4567-e89b-12d3-a456-426614174000";
constexpr char kOtherToken[] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
constexpr char kFileToken[] = "0f0e0d0c-0b0a-0908-0706-050403020100";
// The policy type under which the agent's settings are cached in CacheReads and read back through
// loadTarrantPolicies.
constexpr char kTarrant[] = "vantor/machine-level-tarrant";

// Returns the permission bits (rwx plus setuid, setgid and sticky) of the path itself, not of a
// symlink's target. A failed lstat gives 0, so a missing file never compares equal to 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Lists the names of a folder's direct children. The error_code overload does not throw, so a
// missing folder yields an empty set, which CacheReads relies on after the cache is deleted.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A preference list with one entry, its value written as `value_xml`.
std::string Plist(const std::map<std::string, std::string>& entries) {
  std::string body = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>";
  // Keys come out in std::map order, that is sorted, not in the order given at the call. value_xml
  // is pasted in raw, so it must already be a complete plist value element such as StringXml
  // produces.
  for (const auto& [key, value_xml] : entries) {
    body += "<key>" + key + "</key>" + value_xml;
  }
  return body + "</dict></plist>";
}

// The text is inserted without escaping, so it must contain no XML markup characters; the tokens
// used here contain none.
std::string StringXml(const std::string& text) {
  return "<string>" + text + "</string>";
}

// A policy envelope as the cache keeps it.
std::string CachedPolicy(const std::string& type, int64_t timestamp,
                         const tarrant::TarrantSettingsClientProto* payload) {
  // Builds the messages from the inside out: the settings payload goes into PolicyData, PolicyData
  // goes into the response, and a key-verification record with key "KEY" and version 4 sits beside
  // it. CacheReads reads those two values back through loadCachedPolicyInfo.
  enterprise_management::PolicyData data;
  data.set_policy_type(type);
  data.set_timestamp(timestamp);
  // A null payload leaves policy_value unset, as for the CachedPolicyInfo record, whose timestamp
  // and key data are all that is read.
  if (payload != nullptr) {
    data.set_policy_value(fleetdesk::SerializeWireMessage(*payload));
  }
  enterprise_management::PolicyFetchResponse response;
  response.set_policy_data(fleetdesk::SerializeWireMessage(data));
  enterprise_management::PublicKeyVerificationData verification;
  verification.set_new_public_key("KEY");
  verification.set_new_public_key_version(4);
  response.set_new_public_key_verification_data(
      fleetdesk::SerializeWireMessage(verification));
  return fleetdesk::SerializeWireMessage(response);
}

// Each test runs against a fresh temporary machine root and home folder. The system root and
// process identity are redirected to them, and logs are captured for the whole test.
class RVFleetdeskStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once found, the device ID is kept beyond any one object (see
    // DeviceIDIsLookedUpUntilFoundThenKept), so it is cleared here so that each test starts
    // without one.
    RVFleetdeskStorage::forgetDeviceIDForTesting();
    // TokenFile lies directly under this folder, and the DM token path is only found when the
    // folder exists; TokenWritesThatFail removes it to break that lookup.
    std::filesystem::create_directories(M("Library/Application Support"));
    // Machine-capable either way: as root, or by the test setting.
    if (geteuid() != 0) RVPaths::setTestSystemPaths(true);
  }
  void TearDown() override {
    RVPaths::setTestSystemPaths(false);
    // Whatever a test did, no line it logged named a token.
    for (const char* token : {kPolicyToken, kOtherToken, kFileToken,
                              "dm-token-1", "dm-token-2", "invalid_dm_token"}) {
      // Runs after every test body, so the check covers all the lines each test logged, including
      // those from the lowercase marker written in DMTokenLifeCycle.
      EXPECT_FALSE(logs_.Mentions(token)) << token;
    }
  }

  // Gives the absolute path of `relative` inside the temporary machine root. The system root
  // points at that same folder, so storage code that resolves machine paths lands here.
  std::string M(const std::string& relative) const {
    return machine_.Child(relative);
  }
  std::string ForcedFile() const {
    return M("Library/Managed Preferences/com.vantor.Vireo.plist");
  }
  std::string UserPreferencesFile() const {
    return home_.Child("Library/Preferences/com.vantor.Vireo.plist");
  }
  std::string EnrollmentFile() const {
    return M("Library/Vantor/Vireo/CloudManagementEnrollmentToken");
  }
  std::string TokenFile() const {
    return M("Library/Application Support/Vantor/CloudManagement");
  }
  std::string CacheRoot() const {
    return M("Library/Vantor/VantorSoftwareUpdate/Fleetdesk");
  }
  // Gives the path of a type's cached response: the cache root, the per-type sub-path from
  // RVPaths, then PolicyFetchResponse. The optional is dereferenced without a check, so only types
  // that RVPaths can map may be passed.
  std::string Entry(const std::string& type) const {
    return CacheRoot() + "/" + *RVPaths::fleetdeskPolicySubPathForType(type) +
           "/PolicyFetchResponse";
  }

  // Members are built in declaration order: system_root_ and identity_ read machine_.path() and
  // home_.path(), so both temporary folders must be declared first. Destruction runs in reverse,
  // which restores the scopes before the folders are removed.
  vt_testing::ScopedTempDir machine_;
  vt_testing::ScopedTempDir home_;
  platform::ScopedSystemRoot system_root_{machine_.path()};
  platform::ScopedProcessIdentity identity_{{.effective_user_id = geteuid(),
                                             .real_user_id = getuid(),
                                             .home = home_.path()}};
  // Captures from construction until the fixture is destroyed, so TearDown sees every line the
  // test body logged.
  RVLogCapture logs_;
};

TEST_F(RVFleetdeskStorageTest, EnrollmentTokenSources) {
  // An empty forced or user map, or an unset file, means that file is absent for the case. token
  // and source are the expected results of enrollmentToken() and of the enrollmentTokenSource()
  // that follows it.
  struct Case {
    const char* name;
    std::map<std::string, std::string> forced;
    std::map<std::string, std::string> user;
    std::optional<std::string> file;
    std::optional<std::string> token;
    RVEnrollmentTokenSource source;
  };
  // A valid token behind a leading space. As a forced value it is rejected because policy values
  // are not trimmed, so the lookup falls through to the file, whose surrounding blanks are
  // trimmed.
  const std::string blank_token = std::string(" ") + kFileToken;
  const Case cases[] = {
      {"both keys forced: the first wins",
       {{"CloudManagementEnrollmentToken", StringXml(kPolicyToken)},
        {"EnrollmentToken", StringXml(kOtherToken)}},
       {},
       kFileToken,
       kPolicyToken,
       RVEnrollmentTokenSourcePolicy},
      {"only the second key forced",
       {{"EnrollmentToken", StringXml(kOtherToken)}},
       {},
       kFileToken,
       kOtherToken,
       RVEnrollmentTokenSourcePolicy},
      {"an ordinary preference is ignored",
       {},
       {{"CloudManagementEnrollmentToken", StringXml(kPolicyToken)}},
       kFileToken,
       kFileToken,
       RVEnrollmentTokenSourceFile},
      {"a forced number is ignored",
       {{"CloudManagementEnrollmentToken", "<integer>7</integer>"}},
       {},
       kFileToken,
       kFileToken,
       RVEnrollmentTokenSourceFile},
      {"a forced empty string is ignored",
       {{"CloudManagementEnrollmentToken", StringXml("")}},
       {},
       kFileToken,
       kFileToken,
       RVEnrollmentTokenSourceFile},
      {"policy values are not trimmed; file contents are",
       {{"CloudManagementEnrollmentToken", StringXml(blank_token)}},
       {},
       " \t" + std::string(kFileToken) + "\xC2\xA0\t",
       kFileToken,
       RVEnrollmentTokenSourceFile},
      {"a line break after the token is not trimmed",
       {},
       {},
       std::string(kFileToken) + "\n",
       std::nullopt,
       RVEnrollmentTokenSourceNone},
      {"a file of blanks",
       {},
       {},
       " \t ",
       std::nullopt,
       RVEnrollmentTokenSourceNone},
      {"a file that is no UTF-8",
       {},
       {},
       std::string(kFileToken) + "\xFF",
       std::nullopt,
       RVEnrollmentTokenSourceNone},
      {"a token that is no UUID",
       {},
       {},
       "not-a-uuid",
       std::nullopt,
       RVEnrollmentTokenSourceNone},
      {"nothing at all",
       {},
       {},
       std::nullopt,
       std::nullopt,
       RVEnrollmentTokenSourceNone},
  };
  // All three files are removed before each case, so nothing written by the previous case can feed
  // this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ForcedFile());
    std::filesystem::remove(UserPreferencesFile());
    std::filesystem::remove(EnrollmentFile());
    if (!c.forced.empty())
      WriteFileMakingFolders(ForcedFile(), Plist(c.forced));
    if (!c.user.empty())
      WriteFileMakingFolders(UserPreferencesFile(), Plist(c.user));
    if (c.file) WriteFileMakingFolders(EnrollmentFile(), *c.file);

    // A new object is taken for each case; as the next test shows, a fresh object looks again, so
    // no earlier result carries over.
    auto storage = RVFleetdeskStorage::instance();
    // The source loads nothing by itself.
    EXPECT_EQ(storage->enrollmentTokenSource(), RVEnrollmentTokenSourceNone);
    EXPECT_EQ(storage->enrollmentToken(), c.token);
    EXPECT_EQ(storage->enrollmentTokenSource(), c.source);
  }
  // No file at all, and no enrolment token path read as a token.
  EXPECT_TRUE(logs_.Contains(Level::kInfo,
                             "-[RVFleetdeskStorage loadStringTokenFromFile:]",
                             "Token file " + EnrollmentFile() + " not found."));
}

TEST_F(RVFleetdeskStorageTest, AnEnrollmentTokenOnceFoundStaysWithTheObject) {
  // A trailing newline is not trimmed, so this content yields no token on the first call.
  WriteFileMakingFolders(EnrollmentFile(), std::string(kFileToken) + "\n");
  auto storage = RVFleetdeskStorage::instance();
  EXPECT_EQ(storage->enrollmentToken(), std::nullopt);
  // Not found yet: every call looks again.
  WriteFileMakingFolders(EnrollmentFile(), kFileToken);
  // The same object looks again because it found nothing before, and it now reads the rewritten
  // file.
  EXPECT_EQ(storage->enrollmentToken(), kFileToken);
  EXPECT_EQ(storage->enrollmentTokenSource(), RVEnrollmentTokenSourceFile);
  // Found: later changes reach new objects only.
  WriteFileMakingFolders(
      ForcedFile(),
      Plist({{"CloudManagementEnrollmentToken", StringXml(kPolicyToken)}}));
  // A fresh lookup would prefer the forced value, but this object already holds the file token and
  // does not look again.
  EXPECT_EQ(storage->enrollmentToken(), kFileToken);
  // A new object looks again and finds the forced value, which wins over the file.
  EXPECT_EQ(RVFleetdeskStorage::instance()->enrollmentToken(), kPolicyToken);
}

TEST_F(RVFleetdeskStorageTest, DMTokenLifeCycle) {
  auto storage = RVFleetdeskStorage::instance();
  // No file: no token, and the machine-capable lookup left an empty, private
  // file.
  EXPECT_EQ(storage->fleetdeskToken().value_or(""), "");
  EXPECT_FALSE(storage->deviceIsDeregistered());
  // The lookup itself created this file, empty and with mode 0600, although nothing was stored.
  EXPECT_EQ(ReadFile(TokenFile()), "");
  EXPECT_EQ(ModeOf(TokenFile()), 0600u);

  // Registration writes the file; an object holding no token reads it again.
  ASSERT_TRUE(RVFleetdeskStorage::storeFleetdeskToken("dm-token-1"));
  EXPECT_EQ(ReadFile(TokenFile()), "dm-token-1");
  EXPECT_EQ(ModeOf(TokenFile()), 0600u);
  EXPECT_EQ(storage->fleetdeskToken(), "dm-token-1");
  // Once it holds one, it keeps it.
  ASSERT_TRUE(RVFleetdeskStorage::storeFleetdeskToken("dm-token-2"));
  // The object already holds dm-token-1, so the rewritten file is seen only by a new object.
  EXPECT_EQ(storage->fleetdeskToken(), "dm-token-1");
  EXPECT_EQ(RVFleetdeskStorage::instance()->fleetdeskToken(), "dm-token-2");

  // Revocation without deletion: the marker, seen by fresh objects too.
  storage->deregisterDevice();
  EXPECT_TRUE(storage->deviceIsDeregistered());
  EXPECT_EQ(ReadFile(TokenFile()), "INVALID_DM_TOKEN");
  EXPECT_TRUE(RVFleetdeskStorage::instance()->deviceIsDeregistered());

  // The marker is compared exactly.
  WriteFileMakingFolders(TokenFile(), "invalid_dm_token");
  auto lower = RVFleetdeskStorage::instance();
  EXPECT_FALSE(lower->deviceIsDeregistered());
  EXPECT_EQ(lower->fleetdeskToken(), "invalid_dm_token");

  // Deletion leaves the file, empty; the next call finds no token.
  lower->deleteFleetdeskToken();
  EXPECT_EQ(lower->fleetdeskToken().value_or(""), "");
  EXPECT_TRUE(std::filesystem::exists(TokenFile()));
  EXPECT_EQ(ReadFile(TokenFile()), "");
  EXPECT_TRUE(logs_.Contains(Level::kInfo,
                             "-[RVFleetdeskStorage loadDmTokenFromFile]",
                             "No device management token."));

  // Blanks around a token in the file do not count.
  WriteFileMakingFolders(TokenFile(), "\tdm-token-1 ");
  EXPECT_EQ(RVFleetdeskStorage::instance()->fleetdeskToken(), "dm-token-1");
}

TEST_F(RVFleetdeskStorageTest, TokenWritesThatFail) {
  // The parent folders of this path do not exist, so the write fails and logs exactly one failure
  // line.
  EXPECT_FALSE(
      RVFleetdeskStorage::storeToken("dm-token-1", M("no/such/folder/token")));
  EXPECT_EQ(logs_.Count("Failed to persist token, "), 1);
  // A value that is not valid UTF-8 is rejected before any file is created at the target path.
  EXPECT_FALSE(RVFleetdeskStorage::storeToken("bad\xFF", M("token")));
  EXPECT_FALSE(std::filesystem::exists(M("token")));

  // The DM token file cannot even be named without the machine's folder.
  std::filesystem::remove(M("Library/Application Support"));
  EXPECT_FALSE(RVFleetdeskStorage::storeFleetdeskToken("dm-token-1"));
  EXPECT_EQ(
      logs_.Count("Failed to find path to save device management token, "), 1);
  // A new object tries to resolve the same missing path, gets no token, and logs that failure
  // once.
  auto storage = RVFleetdeskStorage::instance();
  EXPECT_EQ(storage->fleetdeskToken(), std::nullopt);
  EXPECT_EQ(logs_.Count("Failed to find device management token file path, "),
            1);
}

TEST_F(RVFleetdeskStorageTest, DeviceIDIsLookedUpUntilFoundThenKept) {
  // With neither the platform service nor a serial file available, every call looks again and logs
  // again, so two calls give two lines.
  EXPECT_EQ(RVFleetdeskStorage::deviceID(), std::nullopt);
  EXPECT_EQ(RVFleetdeskStorage::deviceID(), std::nullopt);
  EXPECT_EQ(logs_.Count("Failed to get serial number: no service matching "
                        "IOPlatformExpertDevice."),
            2);
  // An empty dmi folder leads to a different failure message from the missing service.
  std::filesystem::create_directories(M("sys/class/dmi/id"));
  EXPECT_EQ(RVFleetdeskStorage::deviceID(), std::nullopt);
  EXPECT_EQ(logs_.Count("Failed to get device serial number."), 1);
  // The trailing newline is stripped from the serial number.
  WriteFileMakingFolders(M("sys/class/dmi/id/product_serial"),
                         "C02XK1ABJGH5\n");
  EXPECT_EQ(RVFleetdeskStorage::deviceID(), "C02XK1ABJGH5");
  // Once a serial is found it is kept for later calls, so the new file content is ignored and the
  // "Will use" line is logged only once.
  WriteFileMakingFolders(M("sys/class/dmi/id/product_serial"), "OTHER\n");
  EXPECT_EQ(RVFleetdeskStorage::deviceID(), "C02XK1ABJGH5");
  EXPECT_EQ(logs_.Count("Will use device serial number C02XK1ABJGH5 as device "
                        "ID."),
            1);
}

TEST_F(RVFleetdeskStorageTest, ACacheWriteKeepsExactlyWhatItWrote) {
  // A write produces one folder per policy type, each named by RVPaths, plus the CachedPolicyInfo
  // record as a file at the cache root; both kinds are created with mode 0600.
  ASSERT_TRUE(RVFleetdeskStorage::persistPolicies(
      {{"A", "a1"}, {"B", "b1"}, {"CachedPolicyInfo", "k1"}}));
  EXPECT_EQ(Entries(CacheRoot()),
            (std::set<std::string>{"QQ==", "Qg==", "CachedPolicyInfo"}));
  EXPECT_EQ(ModeOf(Entry("A")), 0600u);
  EXPECT_EQ(ModeOf(CacheRoot() + "/CachedPolicyInfo"), 0600u);

  // Each write replaces the whole set: B is not in this set, so its folder is deleted and the
  // deletion is logged.
  ASSERT_TRUE(RVFleetdeskStorage::persistPolicies(
      {{"A", "a2"}, {"CachedPolicyInfo", "k2"}}));
  EXPECT_EQ(Entries(CacheRoot()),
            (std::set<std::string>{"QQ==", "CachedPolicyInfo"}));
  EXPECT_EQ(ReadFile(Entry("A")), "a2");
  EXPECT_EQ(ReadFile(CacheRoot() + "/CachedPolicyInfo"), "k2");
  EXPECT_TRUE(logs_.Contains(
      Level::kInfo,
      "+[RVFleetdeskStorage deleteObsoletePoliciesNotInPolicySet:]",
      "Deleted obsolete policy folder: " + CacheRoot() + "/Qg== "));

  // Without a signing-key record the stored one goes too.
  ASSERT_TRUE(RVFleetdeskStorage::persistPolicies({{"A", "a3"}}));
  EXPECT_EQ(Entries(CacheRoot()), (std::set<std::string>{"QQ=="}));
  EXPECT_TRUE(logs_.Contains(Level::kInfo,
                             "+[RVFleetdeskStorage persistPolicies:]",
                             "New device policies have been successfully "
                             "persisted."));
}

// A write that fails is a failure, and the validated entry it would have
// replaced stays; the rest of the write goes on.
TEST_F(RVFleetdeskStorageTest, AFailedCacheWriteKeepsThePreviousEntry) {
  // Sets up the previous entries, whose A entry must survive the failed write below.
  ASSERT_TRUE(RVFleetdeskStorage::persistPolicies(
      {{"A", "a1"}, {"B", "b1"}, {"CachedPolicyInfo", "k1"}}));
  // The value is far larger than the 64-byte size limit set in the child, so writing it must fail.
  const std::string large(4096, 'n');
  // The file-size limit makes the write of A fail, even for root; the small
  // signing-key record still fits.
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int) {
    // With SIGXFSZ ignored, a write that goes past the limit fails with an error instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    // A soft limit of 64 bytes is set only within the child, so the test process keeps its own
    // limit; "k2" still fits.
    limit.rlim_cur = 64;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool answer = RVFleetdeskStorage::persistPolicies(
        {{"A", large}, {"CachedPolicyInfo", "k2"}});
    // The answer goes back to the test as exit code 1 for success or 0 for failure.
    return answer ? 1 : 0;
  });
  ASSERT_NE(child.exit_code, -1);
  EXPECT_EQ(child.exit_code, 0) << "the failed write was answered YES";
  // The old a1 content is still in place after the failed write of A.
  EXPECT_EQ(ReadFile(Entry("A")), "a1");
  EXPECT_EQ(ReadFile(CacheRoot() + "/CachedPolicyInfo"), "k2");
  EXPECT_EQ(Entries(CacheRoot()),
            (std::set<std::string>{"QQ==", "CachedPolicyInfo"}));
  // The A folder holds only PolicyFetchResponse, so the failed write left no other file behind.
  EXPECT_EQ(Entries(CacheRoot() + "/QQ=="),
            (std::set<std::string>{"PolicyFetchResponse"}));

  // A type whose entry cannot be made: the others are written, the answer
  // is NO.
  EXPECT_FALSE(
      RVFleetdeskStorage::persistPolicies({{"A", "a2"}, {"ab?cde", "x"}}));
  // A was written even though the other type in the same call could not get an entry, and the
  // failure is logged once.
  EXPECT_EQ(ReadFile(Entry("A")), "a2");
  EXPECT_EQ(logs_.Count("Failed to find path to persist policies: "), 1);
}

TEST_F(RVFleetdeskStorageTest, CacheReads) {
  tarrant::TarrantSettingsClientProto payload;
  // The value 60 is checked below, after it has been cached and read back through
  // loadTarrantPolicies.
  payload.set_auto_update_check_period_minutes(60);
  // Both entries carry timestamp 1700. The record has no payload; the key and version from
  // CachedPolicy are what loadCachedPolicyInfo reads.
  ASSERT_TRUE(RVFleetdeskStorage::persistPolicies(
      {{kTarrant, CachedPolicy(kTarrant, 1700, &payload)},
       {"CachedPolicyInfo", CachedPolicy(kTarrant, 1700, nullptr)}}));

  // Without a DM token there is no policy for the agent.
  auto storage = RVFleetdeskStorage::instance();
  // No DM token file has been written yet, so the agent's policy is refused even though it is in
  // the cache.
  EXPECT_EQ(storage->loadTarrantPolicies(), nullptr);
  EXPECT_TRUE(logs_.Contains(
      Level::kDebug, "-[RVFleetdeskStorage loadTarrantPolicies]",
      "Skip loading Tarrant policy as there's no valid DM token."));

  ASSERT_TRUE(RVFleetdeskStorage::storeFleetdeskToken("dm-token-1"));
  auto settings = RVFleetdeskStorage::instance()->loadTarrantPolicies();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->autoUpdateCheckPeriodMinutes(), 60);
  // The record is read without any DM token object; its timestamp, key and key version come from
  // the CachedPolicyInfo entry.
  auto info = RVFleetdeskStorage::loadCachedPolicyInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->versionOfNewPublicKey(), 4);
  EXPECT_EQ(info->theNewPublicKey(), "KEY");
  EXPECT_EQ(info->timestamp(), 1700);

  // A type never cached: nothing, and its (empty) entry folder now exists
  // until the next write.
  EXPECT_EQ(RVFleetdeskStorage::loadPolicyData("other"), std::nullopt);
  EXPECT_TRUE(logs_.Contains(Level::kInfo,
                             "+[RVFleetdeskStorage loadPolicyData:]",
                             "No policy file found for [other]."));
  EXPECT_TRUE(std::filesystem::is_directory(CacheRoot() + "/b3RoZXI="));

  // A deregistered machine reads nothing from the cache.
  RVFleetdeskStorage::instance()->deregisterDevice();
  // Once the marker is in the token file, loads return nothing before any file is looked at, so
  // the "No policy file found" count does not grow.
  EXPECT_EQ(RVFleetdeskStorage::loadPolicyData(kTarrant), std::nullopt);
  EXPECT_EQ(RVFleetdeskStorage::loadCachedPolicyInfo(), nullptr);
  EXPECT_EQ(RVFleetdeskStorage::instance()->loadTarrantPolicies(), nullptr);
  EXPECT_TRUE(logs_.Contains(
      Level::kInfo, "+[RVFleetdeskStorage loadPolicyData:]",
      "Device policy is not loaded because device deregistered."));
  EXPECT_EQ(logs_.Count("No policy file found"), 1);  // "other" only

  // The whole cache folder is removed, not only its entries.
  ASSERT_TRUE(RVFleetdeskStorage::deleteAllPolicies());
  EXPECT_FALSE(std::filesystem::exists(CacheRoot()));
  EXPECT_TRUE(logs_.Contains(Level::kInfo,
                             "+[RVFleetdeskStorage deleteAllPolicies]",
                             "Policy folder " + CacheRoot() + " is removed."));
  // Storing an empty token replaces the deregistration marker, so the next load gets past that
  // check and reports that no cached data exists. The return value is not checked.
  RVFleetdeskStorage::storeFleetdeskToken("");
  EXPECT_EQ(RVFleetdeskStorage::loadCachedPolicyInfo(), nullptr);
  EXPECT_TRUE(logs_.Contains(Level::kDebug,
                             "+[RVFleetdeskStorage loadCachedPolicyInfo]",
                             "No DM cached policy info data."));
}

}  // namespace
