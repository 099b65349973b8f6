#ifndef IPHONE_SHARED_SUBSCRIPTIONS_APPGROUPCONTAINER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_APPGROUPCONTAINER_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"

// The product's folders and files (the URL category AppGroupContainer): the
// application group's container with the app's files, the user's Application
// Support folder with the extension's own files, and the crash-report
// folders. A path that cannot be had is nothing. The two crash-report folders
// are machine paths, taken below the system root (platform/system), so that
// tests can relocate them.
class AppGroupContainer {
 public:
  static constexpr absl::string_view kProdAppGroup = "group.com.vantor.lumora";
  static constexpr absl::string_view kEnterpriseAppGroup =
      "group.com.vantor.lumora.enterprise";

  // Worked out once per process by determineAppGroup.
  static std::string vantorLumoraAppGroupName();
  // The production group when the file manager has a container for it, else
  // the enterprise group when it has one for that, else the production group
  // after a warning (not written when a unit-test framework is loaded).
  static std::string determineAppGroup(absl::string_view prodAppGroup,
                                       absl::string_view enterpriseAppGroup);

  static std::optional<std::string> vantorLumoraAppGroupContainer();
  static std::optional<std::string> tunnelexDataDirectory();
  static std::optional<std::string> vantorLumoraZarnStatusDataFilePath();
  static std::optional<std::string> vantorLumoraZarnToggleStatusFilePath();
  static std::optional<std::string> vantorLumoraZarnVPNSettingsFilePath();
  static std::optional<std::string> vantorLumoraZarnLogDirectory();
  static std::optional<std::string> vantorLumoraZarnLogPath();

  // Created when missing; nothing (after a log line) when that fails.
  static std::optional<std::string> applicationSupportFileDirectory();
  static std::optional<std::string> vantorLumoraZarnSessionFilePath();
  static std::optional<std::string> vantorLumoraZarnEnabledDatesFilePath();
  static std::optional<std::string> vantorLumoraZarnMacOSLogPath();
  static std::optional<std::string> vantorLumoraFaultbinDirectoryPath();
  static std::optional<std::string> vantorLumoraDesktopBaseDirectoryPath();

  // "/Library/Logs/DiagnosticReports", where the system writes crash reports.
  static std::string tunnelexCrashReportDirectory();
  // "/Library/Vantor/VantorLumora/DiagnosticReports", created with its
  // parents; nothing (after a log line) when that fails.
  static std::optional<std::string> tunnelexCrashReportTemporaryDirectory();

  // What the log lines of these class methods begin with.
  static constexpr absl::string_view kDescription = "NSURL";
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_APPGROUPCONTAINER_H_
