/*
 * Checks the template's version formatting, that TLYClientInfoMaker reads the system version once
 * and hands out independent copies, how QXPTavolinIDCode is read from a bundle's info dictionary,
 * and that the accessibility utilities report an initialized cache. The tests that depend on
 * values kept once per process rely on running in a process of their own.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClientInfoMaker.h"

#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/Private/TLYClientInfoTemplate.h"
#include "Shared/Metrics/Tallyline/Classes/Core/QXPInfoPlist.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYUIKitAXUtils.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"
#include "testing/temp_dir.h"

namespace {

// Zero components still format with their dots, and a patch number of any width is kept as it is.
TEST(TLYClientInfoMakerTest, VersionsFormatAsMajorMinorAndFull) {
  const struct {
    platform::OperatingSystemVersion version;
    const char* major;
    const char* full;
  } kCases[] = {
      {{14, 2, 1}, "14.2", "14.2.1"},
      {{11, 0, 0}, "11.0", "11.0.0"},
      {{0, 0, 0}, "0.0", "0.0.0"},
      {{6, 1, 55}, "6.1", "6.1.55"},
  };
  for (const auto& c : kCases) {
    const log_collection::ClientInfo info = TLYClientInfoTemplate(c.version);
    // 2 is the numeric value the DESKTOP client type is expected to have.
    EXPECT_EQ(info.client_type(), 2);
    EXPECT_EQ(info.desktop_client_info().os(), "mac");
    EXPECT_EQ(info.desktop_client_info().os_major_version(), c.major);
    EXPECT_EQ(info.desktop_client_info().os_full_version(), c.full);
    // Nothing else is set.
    log_collection::ClientInfo expected;
    expected.set_client_type(log_collection::ClientInfo::DESKTOP);
    expected.mutable_desktop_client_info()->set_os("mac");
    expected.mutable_desktop_client_info()->set_os_major_version(c.major);
    expected.mutable_desktop_client_info()->set_os_full_version(c.full);
    EXPECT_TRUE(tallyline::RecordsEqual(info, expected)) << c.full;
  }
}

// Writes a minimal SystemVersion.plist holding only ProductVersion under the given root's
// CoreServices folder, for the scoped system root to read.
void WriteSystemVersion(const std::string& root, const std::string& version) {
  const std::string folder = root + "/System/Library/CoreServices";
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                folder, true),
            nullptr);
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      folder + "/SystemVersion.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
      "<dict><key>ProductVersion</key><string>" +
          version + "</string></dict>\n</plist>\n"));
}

// The template is made once per process: ctest runs this case in a process of
// its own.
TEST(TLYClientInfoMakerTest, ReadsTheSystemOnceAndHandsOutCopies) {
  vt_testing::ScopedTempDir root;
  WriteSystemVersion(root.path(), "14.2.1");
  platform::ScopedSystemRoot system(root.path());
  const TLYClientInfoMaker maker;
  CADPClientInfo first = maker.makeClientInfo(true);
  EXPECT_EQ(first.desktop_client_info().os_major_version(), "14.2");
  EXPECT_EQ(first.desktop_client_info().os_full_version(), "14.2.1");
  // Changing the first copy must not reach the template; the second call shows this by still
  // returning type 2.
  first.set_client_type(log_collection::ClientInfo::IOS_V2);

  // The version on disk changes, but the template was built during the first call, so the second
  // still reports 14.2.1.
  WriteSystemVersion(root.path(), "15.0");
  const CADPClientInfo second = TLYClientInfoMaker().makeClientInfo(false);
  EXPECT_EQ(second.client_type(), 2);
  EXPECT_EQ(second.desktop_client_info().os_full_version(), "14.2.1");
  EXPECT_TRUE(tallyline::RecordsEqual(
      second, TLYClientInfoMaker::makeClientInfoInternal()));
}

// The code is read from an integer or a numeric string. A missing key or an array gives 0, and
// 0x100000005 gives 5, its low 32 bits.
TEST(QXPInfoPlistTest, CodeFromTheInfoPlist) {
  const struct {
    platform::Value::Dictionary info;
    uint32_t code;
  } kCases[] = {
      {{}, 0},
      {{{"QXPTavolinIDCode", platform::Value(int64_t{42})}}, 42},
      {{{"QXPTavolinIDCode", platform::Value(int64_t{0x100000005})}}, 5},
      {{{"QXPTavolinIDCode", platform::Value("17")}}, 17},
      {{{"QXPTavolinIDCode", platform::Value(platform::Value::Array{})}}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(QXPInfoPlistTavolinIDCodeForBundle(platform::Bundle(c.info)),
              c.code);
  }
}

// Kept once per process: a process of its own under ctest.
TEST(QXPInfoPlistTest, MainBundlesCodeIsReadOnce) {
  // The code read under the first bundle (7) is still returned after that override ends and a
  // bundle with 9 takes its place.
  uint32_t first = 0;
  {
    platform::ScopedMainBundle main(
        platform::Bundle({{"QXPTavolinIDCode", platform::Value(int64_t{7})}}));
    first = QXPInfoPlistTavolinIDCode();
  }
  platform::ScopedMainBundle later(
      platform::Bundle({{"QXPTavolinIDCode", platform::Value(int64_t{9})}}));
  EXPECT_EQ(QXPInfoPlistTavolinIDCode(), first);
}

// The shared instance reports an initialized cache both before and after initializeCache, which
// gathers nothing here.
TEST(TLYUIKitAXUtilsTest, GathersNothing) {
  TLYUIKitAXUtils& utils = TLYUIKitAXUtils::sharedInstance();
  EXPECT_EQ(&utils, &TLYUIKitAXUtils::sharedInstance());
  EXPECT_TRUE(utils.isCacheInitialized());
  utils.initializeCache();
  EXPECT_TRUE(utils.isCacheInitialized());
}

}  // namespace
