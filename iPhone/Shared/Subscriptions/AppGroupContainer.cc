/*
 * Builds the product's paths. Group-container paths hang off the container of the group that
 * determineAppGroup chooses once per process, and the extension's paths hang off Application
 * Support, which is created on demand. Each child path is formed by Append, so when a parent can't
 * be had, every path beneath it is nothing too. The crash-report folders come from
 * platform::SystemPath. Failures are reported with ZarnLog before nothing is returned.
 */
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/class_runtime.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"

namespace {

// Joins with a single "/": "/a" and "b" give "/a/b". Nothing stays nothing.
std::optional<std::string> Append(const std::optional<std::string>& folder,
                                  absl::string_view component) {
  if (!folder.has_value()) return std::nullopt;
  return absl::StrCat(*folder, "/", component);
}

}  // namespace

std::string AppGroupContainer::determineAppGroup(
    absl::string_view prodAppGroup, absl::string_view enterpriseAppGroup) {
  const platform::FileManager& files = platform::FileManager::defaultManager();
  // Only whether the file manager has a container for the group matters here; the path itself is
  // not kept.
  if (files.containerURLForSecurityApplicationGroupIdentifier(prodAppGroup)) {
    return std::string(prodAppGroup);
  }
  if (files.containerURLForSecurityApplicationGroupIdentifier(
          enterpriseAppGroup)) {
    return std::string(enterpriseAppGroup);
  }
  // XCTest's class is present only when that test framework is loaded, so the warning is skipped
  // under tests.
  if (platform::ClassFromString("XCTest") == nullptr) {
    ZarnLog(
        "Failed to determine application group from `NSFileManager`. Please "
        "verify the App Groups in your project's entitlements.");
  }
  // Returns the production name even though no container was found for it.
  return std::string(prodAppGroup);
}

std::string AppGroupContainer::vantorLumoraAppGroupName() {
  // Heap-allocated and never freed, and worked out on first use only, so the chosen group holds
  // for the rest of the process.
  static const std::string* name =
      new std::string(determineAppGroup(kProdAppGroup, kEnterpriseAppGroup));
  return *name;
}

std::optional<std::string> AppGroupContainer::vantorLumoraAppGroupContainer() {
  // Asks the file manager on every call, so this can be nothing even when the group name is set.
  return platform::FileManager::defaultManager()
      .containerURLForSecurityApplicationGroupIdentifier(
          vantorLumoraAppGroupName());
}

std::optional<std::string> AppGroupContainer::tunnelexDataDirectory() {
  // The status, toggle and settings files all sit in this folder.
  return Append(vantorLumoraAppGroupContainer(),
                "vl.zarn.networkextension.data");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraZarnStatusDataFilePath() {
  return Append(tunnelexDataDirectory(), "ZarnStatusData");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraZarnToggleStatusFilePath() {
  return Append(tunnelexDataDirectory(), "ToggleStatus");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraZarnVPNSettingsFilePath() {
  return Append(tunnelexDataDirectory(), "VpnSettings");
}

std::optional<std::string> AppGroupContainer::vantorLumoraZarnLogDirectory() {
  // The log folder and its "Log" file are not created here.
  return Append(vantorLumoraAppGroupContainer(), "Logs");
}

std::optional<std::string> AppGroupContainer::vantorLumoraZarnLogPath() {
  return Append(vantorLumoraZarnLogDirectory(), "Log");
}

std::optional<std::string>
AppGroupContainer::applicationSupportFileDirectory() {
  std::string folder;
  // create=true makes the folder when it is missing. On failure the error is logged and every path
  // built from this folder is nothing.
  if (platform::ErrorPtr error =
          platform::FileManager::defaultManager().URLForDirectory(
              platform::SearchPathDirectory::kApplicationSupportDirectory,
              /*create=*/true, &folder)) {
    ZarnLog("[%@] Failed to get URL for NSUserDirectory with error %@",
            kDescription, error);
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string>
AppGroupContainer::vantorLumoraZarnSessionFilePath() {
  return Append(applicationSupportFileDirectory(), "ZarnSession");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraZarnEnabledDatesFilePath() {
  return Append(applicationSupportFileDirectory(), "ZarnEnabledDates");
}

std::optional<std::string> AppGroupContainer::vantorLumoraZarnMacOSLogPath() {
  return Append(applicationSupportFileDirectory(), "Log");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraFaultbinDirectoryPath() {
  return Append(applicationSupportFileDirectory(), "Crash");
}

std::optional<std::string>
AppGroupContainer::vantorLumoraDesktopBaseDirectoryPath() {
  // The slash adds two folder levels, which are not created here.
  return Append(applicationSupportFileDirectory(), "Vantor/VantorLumora");
}

std::string AppGroupContainer::tunnelexCrashReportDirectory() {
  // Not created or checked, only built below the system root.
  return platform::SystemPath("/Library/Logs/DiagnosticReports");
}

std::optional<std::string>
AppGroupContainer::tunnelexCrashReportTemporaryDirectory() {
  const std::string folder =
      platform::SystemPath("/Library/Vantor/VantorLumora/DiagnosticReports");
  // Creates the folder and its parents on each call before returning the path.
  if (platform::ErrorPtr error =
          platform::FileManager::defaultManager().createDirectoryAtPath(
              folder, /*withIntermediateDirectories=*/true)) {
    ZarnLog(
        "[%@] Failed to create the network extension crash report temporary "
        "directory %@.",
        kDescription, error);
    return std::nullopt;
  }
  return folder;
}
