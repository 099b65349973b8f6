// Utilities: version integers, package-name rules, errors, bundles and the
// optional services with nothing bound.

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"

#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/temp_dir.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Each case feeds one version string and three widths to the four-argument appVersionAsInteger and
// checks the result and the exact reports. Each part is shifted by the widths after it. For
// example, "1.2.3" with widths 6, 6, 6 gives 1·10^12 + 2·10^6 + 3 = 1000002000003, and a missing
// part counts as 0.
TEST(BRDBrindleUtilTest, VersionIntegers) {
  struct Case {
    const char* version;
    int64_t major, minor, patch;
    int64_t expected;
    std::vector<std::string> reports;
  };
  // "2024.5.17.9" drops its fourth part. "1234567.1.1" clamps the major part to 999999, giving
  // 999999·10^12 + 10^6 + 1. Widths 7, 7, 7 add up to 21, which is over 18, so the result is 0.
  // Each zero width gets its own report. " 7x.beta.-1" reads 7, 0 and -1, giving 7·10^4 + 0·100 −
  // 1 = 69999. "3" with widths 1, 1, 1 gives 300.
  const Case cases[] = {
      {"1.2.3", 6, 6, 6, 1000002000003, {}},
      {"12.34", 6, 6, 6, 12000034000000, {}},
      {"2024.5.17.9", 6, 6, 6, 2024000005000017, {}},
      {"1234567.1.1",
       6,
       6,
       6,
       999999000001000001,
       {"Your Major version number (1234567) does not fit into 6 digits. "
        "Cannot generate an integer version code."}},
      {"1.1234567.1",
       6,
       6,
       6,
       1999999000001,
       {"Your Minor version number (1234567) does not fit into 6 digits. "
        "Cannot generate an integer version code."}},
      {"1.2.3", 7, 7, 7, 0, {"Sum of widths do not fit inside an uint64_t!"}},
      {"1.2.3", 6, 6, 0, 0, {"Invalid patch width: 0"}},
      {"1.2.3",
       0,
       0,
       6,
       0,
       {"Invalid major width: 0", "Invalid minor width: 0"}},
      {" 7x.beta.-1", 2, 2, 2, 70000 - 1, {}},  // leading numbers; a negative
                                                // part
      {"", 6, 6, 6, 0, {}},
      {"3", 1, 1, 1, 300, {}},
  };
  // Captures the assertion reports raised inside this scope so their texts can be compared.
  vt_testing::RecordingAssertionHandler asserts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Cleared per case so each case sees only its own reports.
    asserts.Clear();
    EXPECT_EQ(BRDBrindleUtil::appVersionAsInteger(c.version, c.major, c.minor,
                                                  c.patch),
              c.expected);
    // The reports are compared as an ordered list, so order and count both matter.
    EXPECT_EQ(asserts.descriptions(), c.reports);
  }
  // The standard width is evidently 6 for each part, giving the same result as the first case.
  EXPECT_EQ(
      BRDBrindleUtil::appVersionAsIntegerWithStandardWidthFromString("1.2.3"),
      1000002000003);
  // A single width of 2 applies to all three parts: 1·10^4 + 2·100 + 3 = 10203.
  EXPECT_EQ(BRDBrindleUtil::appVersionAsInteger("1.2.3", 2), 10203);
  {
    // Replaces the main bundle for this block, so "CFBundleVersion" reads "4.5.6".
    platform::ScopedMainBundle bundle(platform::Bundle(
        platform::Value::Dictionary{{"CFBundleVersion", "4.5.6"}}));
    EXPECT_EQ(BRDBrindleUtil::appVersionAsIntegerWithStandardWidth(),
              4000005000006);
  }
  EXPECT_EQ(BRDBrindleUtil::intPow(10, 0), 1u);
  EXPECT_EQ(BRDBrindleUtil::intPow(10, 18), 1000000000000000000u);
  // 2^64 does not fit in 64 bits, so the product wraps to 0.
  EXPECT_EQ(BRDBrindleUtil::intPow(2, 64), 0u);  // wraps
}

// Checks the namespace rules for package names and the error path of a name with two "#".
TEST(BRDBrindleUtilTest, PackageNames) {
  vt_testing::RecordingAssertionHandler asserts;
  struct MultiCase {
    std::optional<std::string> name;
    bool multi;
  };
  // Only an "@" right after the first "#" makes a name multi-commit. "a#b#@c" is false because its
  // first "#" is followed by "b", and "@a" is false because it has no "#".
  const MultiCase multi[] = {{"a#@b", true}, {"a#b", false}, {"a#", false},
                             {"a", false},   {"@a", false},  {"a#b#@c", false}};
  for (const MultiCase& c : multi) {
    SCOPED_TRACE(*c.name);
    EXPECT_EQ(BRDBrindleUtil::brd_isMultiCommitPackage(c.name), c.multi);
  }
  // None of the present names raise a report.
  EXPECT_THAT(asserts.descriptions(), IsEmpty());
  // An absent name answers false and raises exactly one report.
  EXPECT_FALSE(BRDBrindleUtil::brd_isMultiCommitPackage(std::nullopt));
  EXPECT_THAT(asserts.descriptions(),
              ElementsAre("Must pass a non-nil packageName"));

  EXPECT_EQ(BRDBrindleUtil::bundleNamespacedPackage("p", "s", true), "p#@s");
  EXPECT_EQ(BRDBrindleUtil::bundleNamespacedPackage("p", "s", false), "p#s");

  platform::ErrorPtr error;
  EXPECT_EQ(BRDBrindleUtil::brd_staticPackageFromDynamicPackage("p#s", &error),
            "p");
  EXPECT_EQ(BRDBrindleUtil::brd_staticPackageFromDynamicPackage("p", &error),
            "p");
  // The error stays null when the static package is found, with or without a namespace.
  EXPECT_EQ(error, nullptr);
  // Cleared so the next expectation sees only the malformed-name report.
  asserts.Clear();
  // Two "#" separators give no package, error code -1 in the library's domain, and one report.
  EXPECT_EQ(
      BRDBrindleUtil::brd_staticPackageFromDynamicPackage("p#s#t", &error),
      std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "com.vantor.brindle");
  EXPECT_EQ(error->code(), -1);
  EXPECT_THAT(asserts.descriptions(),
              ElementsAre("Malformed dynamic config package."));

  // The library's own package is namespaced in single-commit form, so "#" follows the prefix
  // directly, with no "@".
  EXPECT_THAT(BRDBrindleUtil::brd_brindlePackageName(),
              testing::StartsWith("com.vantor.ios.client.brindle#"));
  EXPECT_TRUE(BRDBrindleUtil::brd_isBrindlePackage(
      BRDBrindleUtil::brd_brindlePackageName()));
  EXPECT_FALSE(BRDBrindleUtil::brd_isBrindlePackage("com.vantor.other"));
  // An absent name is simply false here, with no report expected.
  EXPECT_FALSE(BRDBrindleUtil::brd_isBrindlePackage(std::nullopt));
}

TEST(BRDBrindleUtilTest, UuidsAreUpperCase) {
  const std::string uuid = BRDBrindleUtil::brd_uuid();
  // Besides upper-case hex, the pattern requires a version digit of 4 and a variant digit of 8, 9,
  // A or B.
  EXPECT_THAT(uuid,
              testing::MatchesRegex(
                  "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                  "[0-9A-F]{12}"));
  // Two calls give different values.
  EXPECT_NE(uuid, BRDBrindleUtil::brd_uuid());
}

TEST(BRDBrindleErrorTest, CodesAndFileErrors) {
  platform::ErrorPtr error;
  // BRDBrindleError::error answers false, so callers can return it directly. It still fills the
  // out-parameter, with no user info.
  EXPECT_FALSE(BRDBrindleError::error(&error, BRDBrindleErrorCodeNoCommit));
  EXPECT_TRUE(BRDBrindleUtil::brd_isNoCommitError(error));
  EXPECT_FALSE(BRDBrindleUtil::brd_isNotRegisteredError(error));
  EXPECT_TRUE(error->user_info().empty());
  // With no out-parameter the error is discarded and the call still answers false.
  EXPECT_FALSE(BRDBrindleError::error(nullptr, -2));  // dropped, no crash

  BRDBrindleError::error(&error, BRDBrindleErrorCodeNotRegistered);
  EXPECT_TRUE(BRDBrindleUtil::brd_isNotRegisteredError(error));
  EXPECT_FALSE(BRDBrindleUtil::brd_isNoCommitError(nullptr));
  // The code alone is not enough: -3 in another domain is not the no-commit error.
  EXPECT_FALSE(BRDBrindleUtil::brd_isNoCommitError(
      platform::Error::Create("other", -3)));

  // A file error wraps the error it replaces.
  platform::ErrorPtr cause = platform::Error::FromErrno(ENOENT);
  error = cause;
  // fileError replaces the error with code -10 in the library's domain. The previous error is kept
  // under the underlying-error key.
  EXPECT_FALSE(BRDBrindleError::fileError(&error));
  EXPECT_EQ(error->domain(), "com.vantor.brindle");
  EXPECT_EQ(error->code(), -10);
  EXPECT_EQ(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      cause);
  // Without a previous error it carries no user info.
  error = nullptr;
  BRDBrindleError::fileError(&error);
  EXPECT_EQ(error->code(), -10);
  EXPECT_TRUE(error->user_info().empty());
  EXPECT_FALSE(BRDBrindleError::fileError(nullptr));
}

// Directory creation, the extension test, and the search for the application bundle that contains
// an extension.
TEST(BRDBrindleUtilTest, DirectoriesAndBundles) {
  vt_testing::ScopedTempDir temp;
  platform::ErrorPtr error;
  EXPECT_TRUE(BRDBrindleUtil::brd_createDirectoryIfMissing(temp.Child("a/b/c"),
                                                           &error));
  // A second call on an existing folder still succeeds.
  EXPECT_TRUE(BRDBrindleUtil::brd_createDirectoryIfMissing(temp.Child("a/b/c"),
                                                           &error));
  EXPECT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      temp.Child("file"), ""));
  // A regular file in the path makes creation fail, and the file manager's error is set.
  EXPECT_FALSE(BRDBrindleUtil::brd_createDirectoryIfMissing(
      temp.Child("file/sub"), &error));
  EXPECT_NE(error, nullptr);

  EXPECT_TRUE(BRDBrindleUtil::brd_isAppExtensionBundle(
      platform::Bundle(platform::Value::Dictionary{
          {"NSExtension", platform::Value::Dictionary{}}})));
  EXPECT_FALSE(BRDBrindleUtil::brd_isAppExtensionBundle(platform::Bundle()));

  // An extension inside an application finds the application's bundle.
  const std::string app = temp.Child("Host.APP");
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                app + "/Contents/PlugIns/Ext.appex/Contents", true),
            nullptr);
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      app + "/Contents/Info.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.example.host</string>"
      "</dict></plist>"));
  vt_testing::RecordingAssertionHandler asserts;
  // The path ends with a slash. The search walks up from the extension to the nearest application
  // folder and reads its "Contents/Info.plist".
  auto bundle = BRDBrindleUtil::brd_mainAppBundleForBundle(
      app + "/Contents/PlugIns/Ext.appex/");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->identifier(), "com.example.host");
  EXPECT_THAT(asserts.descriptions(), IsEmpty());

  // No application above: reported, nothing found.
  EXPECT_EQ(BRDBrindleUtil::brd_mainAppBundleForBundle(temp.Child("a/b")),
            nullptr);
  EXPECT_THAT(asserts.descriptions(),
              ElementsAre("Unable to find main app bundle for bundle at URL `" +
                          temp.Child("a/b") + "`."));
  // An application folder without a readable bundle: reported.
  asserts.Clear();
  // An application folder with no "Contents/Info.plist" is found but cannot be opened, which gives
  // a different report naming the folder.
  const std::string broken = temp.Child("Broken.app");
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                broken + "/Contents/PlugIns/X.appex", true),
            nullptr);
  EXPECT_EQ(BRDBrindleUtil::brd_mainAppBundleForBundle(
                broken + "/Contents/PlugIns/X.appex"),
            nullptr);
  EXPECT_THAT(
      asserts.descriptions(),
      ElementsAre("Unable to load main app bundle at URL `" + broken + "`."));
}

// An explicit directory wins. Once cleared, the shared group container is used, or none when that
// is missing too.
TEST(BRDBrindleUtilTest, DefaultDirectoryFallsBackToTheSharedContainer) {
  vt_testing::RecordingAssertionHandler asserts;
  BRDBrindleUtil::brd_setDefaultDirectory("/some/where");
  EXPECT_EQ(BRDBrindleUtil::brd_defaultBrindleDirectory(), "/some/where");
  // Clearing with none makes the next lookups fall back to the containers.
  BRDBrindleUtil::brd_setDefaultDirectory(std::nullopt);
  {
    // No container either: reported, and nothing.
    platform::ScopedApplicationGroupContainers none(
        std::make_shared<platform::ApplicationGroupContainers>());
    EXPECT_EQ(BRDBrindleUtil::brd_defaultBrindleDirectory(), std::nullopt);
    ASSERT_EQ(asserts.descriptions().size(), 1u);
    EXPECT_THAT(
        asserts.descriptions()[0],
        testing::StartsWith("Brindle could not access the Shared App Group."));
  }
  vt_testing::ScopedTempDir temp;
  // Containers rooted in the temporary folder with one group. The default directory is that
  // group's folder.
  platform::ScopedApplicationGroupContainers containers(
      std::make_shared<platform::ApplicationGroupContainers>(
          temp.path(), std::vector<std::string>{"group.com.vantor.common"}));
  EXPECT_EQ(BRDBrindleUtil::brd_defaultBrindleDirectory(),
            temp.Child("group.com.vantor.common"));
}

TEST(BRDBrindleUtilTest, ObfuscatedAccountIds) {
  // A real account's id is returned as given.
  EXPECT_EQ(BRDBrindleUtil::obfuscatedAmbrelIDFromVSPAccountID(
                VSPAmbrelAccountID::accountIDWithAmbrelID("abc")),
            "abc");
  // The no-account value and a null account both give the empty string.
  EXPECT_EQ(BRDBrindleUtil::obfuscatedAmbrelIDFromVSPAccountID(
                VSPNoAccountID::sharedInstance()),
            "");
  EXPECT_EQ(BRDBrindleUtil::obfuscatedAmbrelIDFromVSPAccountID(nullptr), "");
}

// With nothing bound in the service registry, every optional injector gives null and every Has…
// test is false. The generated protocol objects still exist.
TEST(BRDOptionalServicesTest, NothingBoundGivesNothing) {
  EXPECT_EQ(InjectOptionalBRDHermeticOverridesService(), nullptr);
  EXPECT_EQ(InjectOptionalBRDDeviceTokenCacheService(), nullptr);
  EXPECT_EQ(InjectOptionalDecoratedSessionFetcherServiceFactory(), nullptr);
  EXPECT_EQ(
      InjectOptionalBRDUserTokenCacheService(srl_testing::Tag::Make("account")),
      nullptr);
  EXPECT_FALSE(HasBRDHermeticOverridesService());
  EXPECT_FALSE(HasBRDDeviceTokenCacheService());
  EXPECT_FALSE(HasBRDUserTokenCacheService());
  EXPECT_FALSE(HasDecoratedSessionFetcherServiceFactory());
  EXPECT_EQ(SRLGenerated_BRDHermeticOverridesService_API_Protocol()->name(),
            "BRDHermeticOverridesService");
  // The user token cache service protocol conforms to "BRDTokenCacheService".
  EXPECT_TRUE(
      SRLGenerated_BRDUserTokenCacheService_API_Protocol()->conformsToProtocol(
          platform::ProtocolFromString("BRDTokenCacheService")));
  EXPECT_NE(SRLGenerated_BRDDeviceTokenCacheService_API_Protocol(), nullptr);
  EXPECT_NE(SRLGenerated_DecoratedSessionFetcherServiceFactory_API_Protocol(),
            nullptr);

  // An absent account is a fault report, and nothing.
  srl_testing::FaultCollector faults;
  // A null account tag is a fault, not a lookup; it still returns null.
  EXPECT_EQ(InjectOptionalBRDUserTokenCacheService(nullptr), nullptr);
  EXPECT_THAT(faults.messages(),
              ElementsAre("Parameters provided to Service Registry "
                          "provider/injector functions must not be nil!"));
}

}  // namespace
