/*
 * Checks where AppGroupContainer places the app group and its files, using a temporary home
 * directory and a relocated system root. The fixture redirects both and captures log output.
 * MakeContainer creates a group's folder under "Group Containers", which is how a test makes a
 * group exist. The tests then compare each path getter with the expected folder below the fake
 * home or root. They also cover the cases where the folder cannot be created, which must yield
 * nullopt.
 */
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Text that determineAppGroup logs when it falls back; the tests count it to see which lookups
// warned.
constexpr char kWarning[] =
    "Failed to determine application group from `NSFileManager`. Please "
    "verify the App Groups in your project's entitlements.";

class AppGroupContainerTest : public ::testing::Test {
 protected:
  // Creates "<temp>/.local/share/Group Containers/<group>" with intermediate folders; a null error
  // means it now exists for the next lookup.
  void MakeContainer(const std::string& group) {
    ASSERT_EQ(files_.createDirectoryAtPath(
                  temp_.Child(".local/share/Group Containers/" + group), true),
              nullptr);
  }

  // Declared first because home_ and root_ are built from its path, and members initialize in
  // declaration order.
  vt_testing::ScopedTempDir temp_;
  platform::ScopedHomeDirectory home_{temp_.path()};
  platform::ScopedSystemRoot root_{temp_.Child("root")};
  vt_testing::ScopedLogCapture logs_;
  const platform::FileManager& files_ = platform::FileManager::defaultManager();
};

// Trace: with no containers the production group is returned and warns once. With only "group.ent"
// present, that group is returned. Once both exist, production wins. The count stays at one, so
// only the first lookup warned.
TEST_F(AppGroupContainerTest, TheProductionGroupWinsAndIsTheFallback) {
  EXPECT_EQ(AppGroupContainer::determineAppGroup("group.prod", "group.ent"),
            "group.prod");
  EXPECT_EQ(logs_.Count(kWarning), 1);
  MakeContainer("group.ent");
  EXPECT_EQ(AppGroupContainer::determineAppGroup("group.prod", "group.ent"),
            "group.ent");
  MakeContainer("group.prod");
  EXPECT_EQ(AppGroupContainer::determineAppGroup("group.prod", "group.ent"),
            "group.prod");
  EXPECT_EQ(logs_.Count(kWarning), 1);
}

// A container made after the first call must not change the answer. EXPECT_LE allows zero
// warnings, for when the name was already cached before this test ran.
TEST_F(AppGroupContainerTest, TheGroupNameIsWorkedOutOnce) {
  const std::string name = AppGroupContainer::vantorLumoraAppGroupName();
  MakeContainer("group.com.vantor.lumora.enterprise");
  EXPECT_EQ(AppGroupContainer::vantorLumoraAppGroupName(), name);
  EXPECT_LE(logs_.Count(kWarning), 1);
}

// Application support is ".local/share" under the redirected home and must exist after the call;
// each extension file is a fixed child of it.
TEST_F(AppGroupContainerTest, ExtensionFilesLieInApplicationSupport) {
  const std::string support = temp_.Child(".local/share");
  EXPECT_EQ(AppGroupContainer::applicationSupportFileDirectory(), support);
  EXPECT_TRUE(files_.fileExistsAtPath(support));
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnSessionFilePath(),
            support + "/ZarnSession");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnEnabledDatesFilePath(),
            support + "/ZarnEnabledDates");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnMacOSLogPath(),
            support + "/Log");
  EXPECT_EQ(AppGroupContainer::vantorLumoraFaultbinDirectoryPath(),
            support + "/Crash");
  EXPECT_EQ(AppGroupContainer::vantorLumoraDesktopBaseDirectoryPath(),
            support + "/Vantor/VantorLumora");
}

TEST_F(AppGroupContainerTest, WithoutApplicationSupportThereAreNoFiles) {
  // A plain file named "file" makes "file/home" a home below which no folder can be created.
  ASSERT_TRUE(files_.createFileAtPath(temp_.Child("file"), ""));
  // Overrides the fixture's home for this test only; every path derived from application support
  // must then be nullopt.
  platform::ScopedHomeDirectory home(temp_.Child("file/home"));
  EXPECT_EQ(AppGroupContainer::applicationSupportFileDirectory(), std::nullopt);
  EXPECT_TRUE(logs_.Contains(
      "[NSURL] Failed to get URL for NSUserDirectory with error "));
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnSessionFilePath(), std::nullopt);
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnEnabledDatesFilePath(),
            std::nullopt);
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnMacOSLogPath(), std::nullopt);
  EXPECT_EQ(AppGroupContainer::vantorLumoraFaultbinDirectoryPath(),
            std::nullopt);
  EXPECT_EQ(AppGroupContainer::vantorLumoraDesktopBaseDirectoryPath(),
            std::nullopt);
}

// The container is "Group Containers/<group name>" below application support. The extension's data
// folder and the Logs folder are children of it.
TEST_F(AppGroupContainerTest, AppGroupFilesLieInTheContainer) {
  MakeContainer(AppGroupContainer::vantorLumoraAppGroupName());
  const std::string container =
      temp_.Child(".local/share/Group Containers/" +
                  AppGroupContainer::vantorLumoraAppGroupName());
  EXPECT_EQ(AppGroupContainer::vantorLumoraAppGroupContainer(), container);
  const std::string data = container + "/vl.zarn.networkextension.data";
  EXPECT_EQ(AppGroupContainer::tunnelexDataDirectory(), data);
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnStatusDataFilePath(),
            data + "/ZarnStatusData");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnToggleStatusFilePath(),
            data + "/ToggleStatus");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnVPNSettingsFilePath(),
            data + "/VpnSettings");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnLogDirectory(),
            container + "/Logs");
  EXPECT_EQ(AppGroupContainer::vantorLumoraZarnLogPath(),
            container + "/Logs/Log");
}

// The crash report folder is a fixed path below the relocated root. The temporary one must also be
// created on demand.
TEST_F(AppGroupContainerTest, CrashFoldersLieBelowTheSystemRoot) {
  EXPECT_EQ(AppGroupContainer::tunnelexCrashReportDirectory(),
            temp_.Child("root/Library/Logs/DiagnosticReports"));
  const std::string target =
      temp_.Child("root/Library/Vantor/VantorLumora/DiagnosticReports");
  EXPECT_EQ(AppGroupContainer::tunnelexCrashReportTemporaryDirectory(), target);
  EXPECT_TRUE(files_.fileExistsAtPath(target));

  // A system root that is a regular file makes creating the temporary folder fail, so the getter
  // must return nullopt and log the failure.
  ASSERT_TRUE(files_.createFileAtPath(temp_.Child("blocked"), ""));
  platform::ScopedSystemRoot blocked(temp_.Child("blocked"));
  EXPECT_EQ(AppGroupContainer::tunnelexCrashReportTemporaryDirectory(),
            std::nullopt);
  EXPECT_TRUE(logs_.Contains(
      "Failed to create the network extension crash report temporary "
      "directory "));
}

}  // namespace
