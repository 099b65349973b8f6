// The update agent's bundle: where its copies lie, their versions, whether the
// running program is the system copy, the library's own version, and the
// version comparison and dummy-version tables.

#include "Ravelin/Shared/RVBundle.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Ravelin/Shared/RVPaths.h"
#include "Ravelin/Shared/RVSharedConstants.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/executable_path.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"
#include "platform/updater/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using platform::ErrorPtr;

// ASSERT_NE returns only from this helper, not from the calling test: a null error skips the
// remaining checks here and the test carries on.
void ExpectError(const ErrorPtr& error, int64_t code,
                 const std::string& message) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), kRVSharedErrorDomain);
  EXPECT_EQ(error->code(), code);
  EXPECT_EQ(error->localized_description(), message);
}

// Both versions are filled to four components and compared as numbers until a runs out or a
// component fails to read.
TEST(RVBundleCompareTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.2", "1.2.0.0", 0},
      {"10.0", "9.9", 1},
      {"9.9", "10.0", -1},
      {"1.2.3.4", "1.2.3.4.5", 0},
      {"1.2.3.4.5", "1.2.3.4", 0},
      {"1.2.3.4.5.6", "1.2.3.4.5.7", -1},
      {"1.2.3.4", "1.x.3.4", 0},
      {"1.2.3.4", "0.x", 1},
      {"x.2", "1.2", 0},  // no number in the first: it must still end
      {"1.y", "1.2", 0},
      {"", "1", -1},
      {"", "", 0},
      {"2", "", 1},
      {"99999999999", "2147483647", 0},  // saturates at 32 bits
      {"-1", "0", -1},
      {"1..2", "1.2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RVBundle::compareRavelinVersion(c.a, c.b), c.order)
        << c.a << " vs " << c.b;
  }
}

// A row with an error expects code 1601 and that exact message; a row without one expects the
// error place left null.
TEST(RVBundleDummyTest, Table) {
  struct Case {
    std::optional<std::string> version;
    bool dummy;
    const char* error;  // nullptr: no error
  };
  const Case cases[] = {
      {"9.1.2", true, nullptr},
      {"  9", true, nullptr},
      {"9", true, nullptr},
      {"10.0", false, nullptr},
      {"1.9", false, nullptr},
      {"", false, "RVBundle empty version string passed."},
      {std::nullopt, false, "RVBundle empty version string passed."},
      {".5", false, "RVBundle cannot parse version '.5'."},
      {"x.1", false, "RVBundle cannot parse version 'x.1'."},
      {"0.1", false, "RVBundle version is too small or negative:'0.1'."},
      {"-9.1", false, "RVBundle version is too small or negative:'-9.1'."},
  };
  // Captures every line across the loop, to show that isDummyRavelinVersion never logs, even when
  // it fails.
  RVLogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("(absent)"));
    ErrorPtr error;
    EXPECT_EQ(RVBundle::isDummyRavelinVersion(c.version, &error), c.dummy);
    if (c.error == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ExpectError(error, 1601, c.error);
    }
  }
  EXPECT_TRUE(logs.lines().empty());
}

// Each test gets a temporary machine root and home, so bundle lookups resolve inside them.
class RVBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        machine_.Child("Library/Application Support"));
    // A non-root run sets the testing flag, so system-domain paths are treated as machine-capable
    // and owned by the real user.
    if (geteuid() != 0) RVPaths::setTestSystemPaths(true);
  }
  // The settings are process-wide and outlive a test, so each one is reset here to keep it out of
  // the next test.
  void TearDown() override {
    RVPaths::setTestSystemPaths(false);
    RVBundle::setTestingSystemVersion(std::nullopt);
    RVBundle::setTestingUserVersion(std::nullopt);
    RVBundle::setTestingIsSystemRavelin(false);
  }
  // Where the system copy is expected under the temporary machine root.
  std::string SystemBundle() const {
    return machine_.Child("Library/Vantor/VantorSoftwareUpdate/") +
           std::string(kRVRavelinBundleFilename);
  }
  // Overwrites Info.plist in place, so each call replaces what the previous one wrote.
  void WritePlist(const std::string& body) {
    std::filesystem::create_directories(SystemBundle() + "/Contents");
    std::ofstream(SystemBundle() + "/Contents/Info.plist") << body;
  }

  // Declared before system_root_ and identity_, which are initialised from them; members are built
  // in declaration order and destroyed in reverse.
  vt_testing::ScopedTempDir machine_;
  vt_testing::ScopedTempDir home_;
  platform::ScopedSystemRoot system_root_{machine_.path()};
  platform::ScopedProcessIdentity identity_{{.effective_user_id = geteuid(),
                                             .real_user_id = getuid(),
                                             .home = home_.path()}};
  // Declared last, so it is built after the scoped settings and gathers every line the test's
  // calls log.
  RVLogCapture logs_;
};

TEST_F(RVBundleTest, SystemCopyPathsAndVersions) {
  EXPECT_EQ(RVBundle::systemRavelinBundlePathWithError(nullptr),
            SystemBundle());
  EXPECT_EQ(RVBundle::systemRavelinResourcePathWithError(nullptr),
            SystemBundle() + "/Contents/Resources");
  ErrorPtr error;
  // Before the folder exists both calls answer nothing, with no error and no log line: a copy that
  // is not installed is not a failure.
  EXPECT_FALSE(RVBundle::systemRavelinInstalledWithError(&error));
  EXPECT_EQ(RVBundle::systemRavelinVersionWithError(&error), std::nullopt);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(logs_.lines().empty());

  // An empty bundle folder already counts as installed; each version case below needs an
  // Info.plist inside it.
  std::filesystem::create_directories(SystemBundle());
  EXPECT_TRUE(RVBundle::systemRavelinInstalledWithError(&error));
  struct Case {
    const char* plist;  // nullptr: no file
    std::optional<std::string> version;
    const char* error;
  };
  const auto dict = [](const std::string& inner) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + inner +
           "</dict></plist>";
  };
  const std::string good =
      dict("<key>CFBundleVersion</key><string>2.3.4</string>");
  const std::string missing = dict("<key>Other</key><string>1</string>");
  const std::string empty = dict("<key>CFBundleVersion</key><string></string>");
  const std::string number =
      dict("<key>CFBundleVersion</key><integer>3</integer>");
  // The no-file row must come first: WritePlist only ever replaces the file, so a later row with
  // no file would still find the previous row's file.
  const Case cases[] = {
      {nullptr, std::nullopt,
       "RVBundle could not find system bundle info plist."},
      {"not a plist", std::nullopt,
       "RVBundle could not read or parse system bundle info plist."},
      {missing.c_str(), std::nullopt,
       "RVBundle system bundle info plist version missing."},
      {empty.c_str(), std::nullopt,
       "RVBundle system bundle info plist malformed version."},
      {number.c_str(), std::nullopt,
       "RVBundle system bundle info plist malformed version."},
      {good.c_str(), "2.3.4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error == nullptr ? "good" : c.error);
    // Cleared per row, so each failing read can be seen logged exactly once.
    logs_.Clear();
    if (c.plist != nullptr) WritePlist(c.plist);
    ErrorPtr failure;
    EXPECT_EQ(RVBundle::systemRavelinVersionWithError(&failure), c.version);
    if (c.error == nullptr) {
      EXPECT_EQ(failure, nullptr);
      EXPECT_TRUE(logs_.lines().empty());
    } else {
      ExpectError(failure, 1203, c.error);
      // Each failure is logged as well as handed, once per call.
      EXPECT_EQ(logs_.Count(c.error), 1);
    }
  }
}

// Overrides answer with no bundle on disk; clearing one falls back to the file system, where no
// system copy exists.
TEST_F(RVBundleTest, OverridesWin) {
  RVBundle::setTestingUserVersion("7.0");
  RVBundle::setTestingSystemVersion("8.0");
  EXPECT_TRUE(RVBundle::userRavelinInstalledWithError(nullptr));
  EXPECT_EQ(RVBundle::userRavelinVersionWithError(nullptr), "7.0");
  EXPECT_TRUE(RVBundle::systemRavelinInstalledWithError(nullptr));
  EXPECT_EQ(RVBundle::systemRavelinVersionWithError(nullptr), "8.0");
  RVBundle::setTestingSystemVersion(std::nullopt);
  EXPECT_FALSE(RVBundle::systemRavelinInstalledWithError(nullptr));
  // The executable lies outside the bundle, so only the override can make the answer true.
  platform::ScopedExecutablePath elsewhere("/usr/bin/true");
  EXPECT_FALSE(RVBundle::amISystemRavelinWithError(nullptr));
  RVBundle::setTestingIsSystemRavelin(true);
  EXPECT_TRUE(RVBundle::amISystemRavelinWithError(nullptr));
}

// The "/" appended before the prefix check keeps a ".old" sibling of the bundle from matching.
TEST_F(RVBundleTest, TheSystemCopyIsTheBundleFolderNotASiblingNamedLikeIt) {
  {
    platform::ScopedExecutablePath inside(SystemBundle() +
                                          "/Contents/MacOS/agent");
    EXPECT_TRUE(RVBundle::amISystemRavelinWithError(nullptr));
  }
  {
    platform::ScopedExecutablePath sibling(SystemBundle() +
                                           ".old/Contents/MacOS/agent");
    EXPECT_FALSE(RVBundle::amISystemRavelinWithError(nullptr));
  }
  // A failing executable lookup gives 1201 with the lookup's error nested as the underlying error,
  // and one log line.
  platform::ScopedExecutablePath failing =
      platform::ScopedExecutablePath::Failing(ENOENT);
  ErrorPtr error;
  EXPECT_FALSE(RVBundle::amISystemRavelinWithError(&error));
  ExpectError(error, 1201,
              "RVBundle could not determine current executable path.");
  EXPECT_NE(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      nullptr);
  EXPECT_EQ(
      logs_.Count("RVBundle could not determine current executable path."), 1);
}

// Each scope swaps the bundle the library takes as its own: one with a version, one without, and
// none at all.
TEST_F(RVBundleTest, TheLibrarysOwnVersion) {
  {
    platform::ScopedImageBundle own(std::make_shared<const platform::Bundle>(
        platform::Value::Dictionary{{"CFBundleVersion", "3.1"}}));
    EXPECT_EQ(RVBundle::myRavelinVersionWithError(nullptr), "3.1");
  }
  {
    platform::ScopedImageBundle own(std::make_shared<const platform::Bundle>());
    ErrorPtr error;
    EXPECT_EQ(RVBundle::myRavelinVersionWithError(&error), std::nullopt);
    ExpectError(error, 1203,
                "RVBundle could not determine current bundle version.");
  }
  platform::ScopedImageBundle none(nullptr);
  ErrorPtr error;
  EXPECT_EQ(RVBundle::myRavelinVersionWithError(&error), std::nullopt);
  ExpectError(error, 1202, "RVBundle could not determine current bundle path.");
  // Two failing calls logged here, the versionless bundle and the missing one, and their messages
  // share this beginning.
  EXPECT_EQ(logs_.Count("RVBundle could not determine current bundle"), 2);
}

// The library as loaded: its bundle is the folder of its shared object, whose
// Resources/Info.plist it reads.
TEST_F(RVBundleTest, TheLibraryFindsItsOwnImage) {
  ErrorPtr error;
  const std::optional<std::string> version =
      RVBundle::myRavelinVersionWithError(&error);
  // The build tree carries no Info.plist beside the library.
  EXPECT_EQ(version, std::nullopt);
  // The version is missing, not the bundle, so the error is 1203 rather than 1202.
  ExpectError(error, 1203,
              "RVBundle could not determine current bundle version.");
}

}  // namespace
