// The machine and process facts that the update agent's libraries read:
// system root, standard folders, managed preferences, hardware serial number,
// machine names, OS version, executable path and process identity.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/system/dynamic_store.h"
#include "platform/system/executable_path.h"
#include "platform/system/managed_preferences.h"
#include "platform/system/operating_system_version.h"
#include "platform/system/platform_expert.h"
#include "platform/system/process_identity.h"
#include "platform/system/standard_directories.h"
#include "platform/system/system_root.h"
#include "testing/file_contents.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using vt_testing::WriteFileMakingFolders;

// Wraps a dictionary body in the XML property-list header and root element, so each test writes
// only the part it checks.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
         "version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Trailing slashes on the root are dropped, and a path without a leading slash is joined with one
// slash ("etc/machine-info" becomes "/tmp/machine/etc/machine-info"). Once the scope ends, the
// root is "/" again.
TEST(SystemRootTest, MachinePathsLieUnderTheRootThatIsSet) {
  EXPECT_EQ(SystemRoot(), "/");
  EXPECT_EQ(SystemPath("/Library/Preferences"), "/Library/Preferences");
  {
    ScopedSystemRoot root("/tmp/machine//");
    EXPECT_EQ(SystemRoot(), "/tmp/machine");
    EXPECT_EQ(SystemPath("/Library"), "/tmp/machine/Library");
    EXPECT_EQ(SystemPath("etc/machine-info"), "/tmp/machine/etc/machine-info");
  }
  EXPECT_EQ(SystemRoot(), "/");
}

TEST(ProcessIdentityTest, IsTheProcessOwnUnlessOneStandsIn) {
  const ProcessIdentity own = CurrentProcessIdentity();
  EXPECT_EQ(own.effective_user_id, geteuid());
  EXPECT_EQ(own.real_user_id, getuid());
  {
    ScopedProcessIdentity stand_in({.effective_user_id = 501,
                                    .real_user_id = 502,
                                    .home = "/Users/someone"});
    EXPECT_EQ(CurrentProcessIdentity().effective_user_id, 501u);
    EXPECT_EQ(CurrentProcessIdentity().real_user_id, 502u);
    EXPECT_EQ(CurrentProcessIdentity().home, "/Users/someone");
  }
  EXPECT_EQ(CurrentProcessIdentity().effective_user_id, geteuid());
}

TEST(StandardDirectoriesTest, MachineFoldersUnderTheRootUserFoldersInTheHome) {
  ScopedSystemRoot root("/machine");
  ScopedProcessIdentity user(
      {.effective_user_id = 501, .real_user_id = 501, .home = "/Users/me/"});
  struct Case {
    uint64_t code;
    SearchPathDomain domain;
    bool expand;
    std::vector<std::string> paths;
  };
  // Each row is a directory code, a domain, whether "~" is expanded, and the expected paths. Codes
  // 6 and 0 produce no paths here. With expansion off, a user folder keeps its "~" form.
  const Case cases[] = {
      {5, SearchPathDomain::kLocal, true, {"/machine/Library"}},
      {14,
       SearchPathDomain::kLocal,
       true,
       {"/machine/Library/Application Support"}},
      {5, SearchPathDomain::kUser, true, {"/Users/me/Library"}},
      {14,
       SearchPathDomain::kUser,
       true,
       {"/Users/me/Library/Application Support"}},
      {5, SearchPathDomain::kUser, false, {"~/Library"}},
      {6, SearchPathDomain::kLocal, true, {}},
      {0, SearchPathDomain::kUser, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SearchPathForDirectoriesInDomains(c.code, c.domain, c.expand),
              c.paths);
  }
  // Without a home folder a user folder has no path.
  ScopedProcessIdentity homeless(
      {.effective_user_id = 501, .real_user_id = 501, .home = ""});
  EXPECT_TRUE(
      SearchPathForDirectoriesInDomains(5, SearchPathDomain::kUser, true)
          .empty());
}

TEST(ManagedPreferencesTest, ForcedValuesComeFirstThenTheUsersThenTheMachines) {
  vt_testing::ScopedTempDir machine;
  vt_testing::ScopedTempDir home;
  ScopedSystemRoot root(machine.path());
  ScopedProcessIdentity user(
      {.effective_user_id = 501, .real_user_id = 501, .home = home.path()});
  const std::string app = "com.vantor.Vireo";
  // "Both" is set in the forced file and in the user's file, and "User" in both the user's and the
  // machine's file. The expected values in the table show which place wins for each key.
  WriteFileMakingFolders(
      machine.Child("Library/Managed Preferences/" + app + ".plist"),
      Plist("<dict><key>Forced</key><string>managed</string>"
            "<key>Both</key><string>managed</string>"
            "<key>Number</key><integer>7</integer></dict>"));
  WriteFileMakingFolders(home.Child("Library/Preferences/" + app + ".plist"),
                         Plist("<dict><key>Both</key><string>user</string>"
                               "<key>User</key><string>user</string></dict>"));
  WriteFileMakingFolders(
      machine.Child("Library/Preferences/" + app + ".plist"),
      Plist("<dict><key>User</key><string>machine</string>"
            "<key>Machine</key><string>machine</string></dict>"));
  // Another application's files are not looked at.
  WriteFileMakingFolders(
      machine.Child("Library/Managed Preferences/other.plist"),
      Plist("<dict><key>Other</key><string>x</string></dict>"));

  struct Case {
    const char* key;
    std::optional<Value> value;
    bool forced;
  };
  // Only keys from the forced file report forced. "Other" exists only in another application's
  // file, so it has no value for this app.
  const Case cases[] = {
      {"Forced", Value("managed"), true},   {"Both", Value("managed"), true},
      {"Number", Value(7), true},           {"User", Value("user"), false},
      {"Machine", Value("machine"), false}, {"Other", std::nullopt, false},
      {"Missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PreferencesCopyAppValue(c.key, app), c.value);
    EXPECT_EQ(PreferencesAppValueIsForced(c.key, app), c.forced);
  }
  // An application id that would lead into another folder names no file.
  WriteFileMakingFolders(
      machine.Child("Library/Managed Preferences/x.plist"),
      Plist("<dict><key>Forced</key><string>x</string></dict>"));
  // If any of these ids were joined into a path, it could reach a file outside the preferences
  // folder. The file "x.plist" just written is what the last id would reach.
  for (const char* id : {"", ".", "..", "../Managed Preferences/x"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(PreferencesCopyAppValue("Forced", id), std::nullopt);
    EXPECT_FALSE(PreferencesAppValueIsForced("Forced", id));
  }
  // A file that does not parse holds nothing.
  WriteFileMakingFolders(
      machine.Child("Library/Managed Preferences/" + app + ".plist"),
      "<plist><dict><key>Forced</key>");
  EXPECT_EQ(PreferencesCopyAppValue("Forced", app), std::nullopt);
  EXPECT_FALSE(PreferencesAppValueIsForced("Forced", app));
}

TEST(PlatformExpertTest, SerialNumberComesFromTheFirmwareTable) {
  vt_testing::ScopedTempDir machine;
  ScopedSystemRoot root(machine.path());
  // With an empty root there is no firmware table folder, so no device is matched at all.
  EXPECT_EQ(MatchPlatformExpertDevice(), std::nullopt);

  std::filesystem::create_directories(machine.Child("sys/class/dmi/id"));
  // An existing folder is enough for a device. Without a product_serial file, that device simply
  // has no serial number.
  ASSERT_TRUE(MatchPlatformExpertDevice().has_value());
  EXPECT_EQ(MatchPlatformExpertDevice()->serial_number, std::nullopt);

  // A serial made only of whitespace counts as none. A trailing newline is stripped from a real
  // serial.
  WriteFileMakingFolders(machine.Child("sys/class/dmi/id/product_serial"),
                         " \n");
  EXPECT_EQ(MatchPlatformExpertDevice()->serial_number, std::nullopt);

  WriteFileMakingFolders(machine.Child("sys/class/dmi/id/product_serial"),
                         "C02XK1ABJGH5\n");
  EXPECT_EQ(MatchPlatformExpertDevice()->serial_number, "C02XK1ABJGH5");
}

TEST(DynamicStoreTest, NamesOfTheMachine) {
  char own[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer leaves the last byte as NUL, even if gethostname
  // truncates without terminating.
  ASSERT_EQ(gethostname(own, sizeof(own) - 1), 0);
  const std::string label(
      std::string(own).substr(0, std::string(own).find('.')));
  auto store = DynamicStore::Create("ravelin-dm");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->LocalHostName().value_or(""), label);

  vt_testing::ScopedTempDir machine;
  ScopedSystemRoot root(machine.path());
  // The store is created before the root changes, yet ComputerName still reads under the new root,
  // so the path is resolved on each call.
  EXPECT_EQ(store->ComputerName(), std::nullopt);
  WriteFileMakingFolders(
      machine.Child("etc/machine-info"),
      "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's \\\"Mac\\\"\"\n");
  EXPECT_EQ(store->ComputerName(), "Anna's \"Mac\"");

  {
    ScopedDynamicStoreContents stand_in({.available = true,
                                         .local_host_name = std::nullopt,
                                         .computer_name = "Office"});
    EXPECT_EQ(store->LocalHostName(), std::nullopt);
    EXPECT_EQ(store->ComputerName(), "Office");
  }
  // Only Create is checked here; the existing `store` object is left as it is.
  ScopedDynamicStoreContents unavailable({.available = false});
  EXPECT_EQ(DynamicStore::Create("ravelin-dm"), nullptr);
}

TEST(DynamicStoreTest, PrettyHostNameOfAMachineInfoFile) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  // The cases cover several parsing rules. Single quotes keep their contents literally, so
  // 'Anna''s' yields Anna''s. Backslash-escaped backslashes inside double quotes unescape.
  // Surrounding whitespace is ignored. When the entry repeats, the last assignment wins. Empty
  // values, commented-out lines and other keys yield nothing.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Office", "Office"},
      {"PRETTY_HOSTNAME='Anna''s'", "Anna''s"},
      {"  PRETTY_HOSTNAME=\"a\\\\b\"  \n", "a\\b"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second", "second"},
      {"PRETTY_HOSTNAME=", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"", std::nullopt},
      {"# PRETTY_HOSTNAME=commented", std::nullopt},
      {"ICON_NAME=computer", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrettyHostNameFromMachineInfo(c.text), c.name);
  }
}

TEST(OperatingSystemVersionTest, DottedNumbers) {
  struct Case {
    const char* text;
    OperatingSystemVersion version;
  };
  // Parsing stops at the first character that is neither a digit nor a continuing dot. "10.x.5"
  // therefore keeps only 10, and "v14" yields all zeros. A fourth number is ignored. A major
  // number beyond 64 bits saturates to INT64_MAX, and the minor number is still read.
  const Case cases[] = {
      {"14.2.1", {14, 2, 1}},
      {"15.0", {15, 0, 0}},
      {"13", {13, 0, 0}},
      {"6.1.0-13-amd64", {6, 1, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"10.x.5", {10, 0, 0}},
      {"", {0, 0, 0}},
      {"v14", {0, 0, 0}},
      {"99999999999999999999.1", {INT64_MAX, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseOperatingSystemVersion(c.text), c.version);
  }
}

TEST(OperatingSystemVersionTest, TheSystemVersionRecordWinsOverTheKernel) {
  vt_testing::ScopedTempDir machine;
  ScopedSystemRoot root(machine.path());
  // Without a record: the kernel's release, which always has a major number.
  EXPECT_GT(CurrentOperatingSystemVersion().major_version, 0);
  WriteFileMakingFolders(
      machine.Child("System/Library/CoreServices/SystemVersion.plist"),
      Plist("<dict><key>ProductName</key><string>macOS</string>"
            "<key>ProductVersion</key><string>14.2.1</string></dict>"));
  EXPECT_EQ(CurrentOperatingSystemVersion(),
            (OperatingSystemVersion{14, 2, 1}));
}

TEST(ExecutablePathTest, FollowsTheBufferContract) {
  const std::string own =
      std::filesystem::read_symlink("/proc/self/exe").string();
  char buffer[PATH_MAX + 1] = {};
  uint32_t size = sizeof(buffer);
  ASSERT_EQ(GetExecutablePath(buffer, &size), 0);
  EXPECT_EQ(std::string(buffer), own);

  // The path is 1509 bytes long, more than the 1025-byte buffer below, so the first call must
  // report -1 and the size it needs.
  const std::string deep = "/" + std::string(1500, 'd') + "/program";
  ScopedExecutablePath stand_in(deep);
  char small[1025] = {};
  size = sizeof(small);
  EXPECT_EQ(GetExecutablePath(small, &size), -1);
  EXPECT_EQ(size, deep.size() + 1);
  // The string is sized from the reported *size (1510), which leaves exactly enough room for the
  // path and its NUL.
  std::string large(size, 'x');
  EXPECT_EQ(GetExecutablePath(large.data(), &size), 0);
  EXPECT_EQ(large.c_str(), deep);

  ScopedExecutablePath failing = ScopedExecutablePath::Failing(ENOENT);
  // The error comes back before any size check, so *size stays at 1510.
  EXPECT_EQ(GetExecutablePath(large.data(), &size), ENOENT);
}

}  // namespace
}  // namespace platform
