// The value rules of the update agent's own policy: each doubtful value adds an
// issue to the result, whose policy name and message go to the server as they
// stand.

#include <algorithm>
#include <array>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/RVPolicyValidator.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "platform/foundation/format.h"
#include "platform/foundation/string_case.h"
#include "platform/updater/logging.h"

namespace {

using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using tarrant::ApplicationSettings;
using tarrant::TarrantSettingsClientProto;

// Each of these strings is the function name passed first to RVLogError. The tests match error
// lines as "<function> <text>", so editing a name changes the expected log lines.
constexpr char kVerifyTarrantPolicy[] =
    "-[RVPolicyValidator(Tarrant) verifyTarrantPolicyIfMatch:]";
constexpr char kValidateCheckPeriod[] =
    "-[RVPolicyValidator(Tarrant) validateAutoUpdateCheckPeriodMinutes:]";
constexpr char kValidateDownloadPreference[] =
    "-[RVPolicyValidator(Tarrant) validateDownloadPreference:]";
constexpr char kValidateUpdatesSuppressed[] =
    "-[RVPolicyValidator(Tarrant) validateUpdatesSuppressed:]";
constexpr char kValidateProxySettings[] =
    "-[RVPolicyValidator(Tarrant) validateProxySettings:]";
constexpr char kValidateTargetChannel[] =
    "-[RVPolicyValidator(Tarrant) "
    "validateTargetChannelForProduct:appSettings:]";
constexpr char kValidateTargetVersionPrefix[] =
    "-[RVPolicyValidator(Tarrant) "
    "validateTargetVersionPrefixForProduct:appSettings:]";

// The only download preference accepted without a warning. It is compared ignoring letter case.
constexpr absl::string_view kCacheable = "cacheable";
constexpr absl::string_view kFixedServers = "fixed_servers";
constexpr absl::string_view kPacScript = "pac_script";
// The accepted proxy modes. The incoming mode is lower-cased before it is looked up here, so every
// entry must stay lower-case or it can never match.
constexpr std::array<absl::string_view, 5> kProxyModes = {
    "direct", "auto_detect", kPacScript, kFixedServers, "system"};

// Inclusive upper bounds for the suppression window's start hour and start minute. The lower bound
// for both is 0.
constexpr int64_t kMaxStartHour = 23;
constexpr int64_t kMaxStartMinute = 59;

}  // namespace

// This step does not look at the response's type field itself. It uses the type an earlier step
// recorded in the result, so if no type was recorded it passes without checking any values.
bool RVPolicyValidator::verifyTarrantPolicyIfMatch(
    const PolicyFetchResponse& response) {
  const std::optional<std::string>& type = validationResult_->policyType();
  // Letter case counts: only the update agent's own type has value rules.
  if (!type.has_value() || *type != kRVVantorUpdatePolicyType) return true;
  // `scratch` is only filled when no earlier step parsed the policy data. It stays alive until the
  // function returns, so `policy` may refer to it.
  PolicyData scratch;
  const PolicyData& policy = policyDataOf(response, &scratch);
  // A missing payload and an unparsable payload are the only cases that set a status here. Both
  // leave the issue list empty.
  if (!policy.has_policy_value()) {
    RVLogError(kVerifyTarrantPolicy,
               "Unexpected: no policy value in policy data.");
    validationResult_->setStatus(RVPolicyValidationStatusPayloadParseError);
    return false;
  }
  TarrantSettingsClientProto settings;
  if (absl::Status payload =
          fleetdesk::ParseWireMessage(policy.policy_value(), &settings);
      !payload.ok()) {
    RVLogError(kVerifyTarrantPolicy,
               "Cannot parse value into Tarrant policies: %@.", payload);
    validationResult_->setStatus(RVPolicyValidationStatusPayloadParseError);
    return false;
  }
  // Issues are appended in call order: check period, download preference, suppression window,
  // proxy, then per application. Only issues of severity error make the step fail, so a policy
  // with warnings alone is still accepted.
  validateAutoUpdateCheckPeriodMinutes(settings);
  validateDownloadPreference(settings);
  validateUpdatesSuppressed(settings);
  validateProxySettings(settings);
  for (const ApplicationSettings& application :
       settings.application_settings()) {
    const std::optional<std::string> product = extractProductID(application);
    // An entry is skipped, with one error line and no issue, when it has no product id or an empty
    // one. A present but empty bundle identifier therefore hides an app GUID.
    if (product.value_or("").empty()) {
      RVLogError(kVerifyTarrantPolicy,
                 "DM policies contains app settings without a valid product "
                 "ID.");
      continue;
    }
    // The channel rule runs before the version prefix rule for each application, which fixes their
    // order in the issue list.
    validateTargetChannelForProduct(*product, application);
    validateTargetVersionPrefixForProduct(*product, application);
  }
  // Values out of range reject the policy through their issues alone; the
  // status stays 0.
  return !validationResult_->hasErrorIssues();
}

// An absent value passes. A present one must lie in [0, kRVMaxAutoUpdateCheckPeriodMinutes]. With
// a bound of 43200, both 0 and 43200 pass, while -1 and 43201 each add one error issue.
void RVPolicyValidator::validateAutoUpdateCheckPeriodMinutes(
    const TarrantSettingsClientProto& settings) {
  if (!settings.has_auto_update_check_period_minutes()) return;
  const int64_t minutes = settings.auto_update_check_period_minutes();
  if (minutes >= 0 && minutes <= kRVMaxAutoUpdateCheckPeriodMinutes) return;
  RVLogError(kValidateCheckPeriod,
             "autoUpdateCheckPeriodMinutes out of range (0-%lld): %lld",
             kRVMaxAutoUpdateCheckPeriodMinutes, minutes);
  validationResult_->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "autoUpdateCheckPeriodMinutes", RVPolicyValueValidationSeverityError,
      platform::StringWithFormat("Value out of range (0 - %lld): %lld",
                                 kRVMaxAutoUpdateCheckPeriodMinutes, minutes)));
}

// Any present value other than "cacheable" in some letter case, even an empty string, adds a
// warning. That issue alone never rejects the policy.
void RVPolicyValidator::validateDownloadPreference(
    const TarrantSettingsClientProto& settings) {
  if (!settings.has_download_preference()) return;
  const std::string& preference = settings.download_preference();
  if (platform::CaseInsensitiveEquals(preference, kCacheable)) return;
  RVLogError(kValidateDownloadPreference, "Unknown download preference %@",
             preference);
  validationResult_->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "downloadPreference", RVPolicyValueValidationSeverityWarning,
      platform::StringWithFormat("Unexpected value: %@", preference)));
}

// The three fields are checked independently and absent ones are skipped. A window of 24, 60 and
// 961 (with a duration bound of 960) adds three error issues in that order.
void RVPolicyValidator::validateUpdatesSuppressed(
    const TarrantSettingsClientProto& settings) {
  if (!settings.has_updates_suppressed()) return;
  const tarrant::UpdatesSuppressed& window = settings.updates_suppressed();
  if (window.has_start_hour() &&
      (window.start_hour() < 0 || window.start_hour() > kMaxStartHour)) {
    RVLogError(kValidateUpdatesSuppressed,
               "updatesSuppressed.startHour out of range: %lld",
               window.start_hour());
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "updatesSuppressed.startHour", RVPolicyValueValidationSeverityError,
            platform::StringWithFormat("Value out of range(0-23): %lld",
                                       window.start_hour())));
  }
  if (window.has_start_minute() &&
      (window.start_minute() < 0 || window.start_minute() > kMaxStartMinute)) {
    RVLogError(kValidateUpdatesSuppressed,
               "updatesSuppressed.startMinute out of range: %lld",
               window.start_minute());
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "updatesSuppressed.startMinute",
            RVPolicyValueValidationSeverityError,
            platform::StringWithFormat("Value out of range(0-59): %lld",
                                       window.start_minute())));
  }
  if (window.has_duration_min() &&
      (window.duration_min() < 0 ||
       window.duration_min() > kRVMaxUpdatesSuppressedDurationMin)) {
    RVLogError(kValidateUpdatesSuppressed,
               "updatesSuppressed.durationMin out of range (0-%lld): %lld",
               kRVMaxUpdatesSuppressedDurationMin, window.duration_min());
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "updatesSuppressed.durationMin",
            RVPolicyValueValidationSeverityError,
            platform::StringWithFormat("Value out of range(0-%lld): %lld",
                                       kRVMaxUpdatesSuppressedDurationMin,
                                       window.duration_min())));
  }
}

// With no proxy mode present the rule returns at once, so a proxy server or PAC URL given without
// a mode raises nothing.
void RVPolicyValidator::validateProxySettings(
    const TarrantSettingsClientProto& settings) {
  if (!settings.has_proxy_mode()) return;
  // The lower-cased copy is used by all three checks below, and it is this form that appears in
  // the messages. For example, "Bogus" is reported as "bogus".
  const std::string mode = platform::LowercaseString(settings.proxy_mode());
  if (std::find(kProxyModes.begin(), kProxyModes.end(), mode) ==
      kProxyModes.end()) {
    RVLogError(kValidateProxySettings, "proxyMode has unexpected value: %@",
               mode);
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "proxyMode", RVPolicyValueValidationSeverityWarning,
            platform::StringWithFormat("Unexpected value: %@", mode)));
  }
  // The comparison uses the lower-cased mode, so "FIXED_SERVERS" together with a server adds no
  // issue. An unknown mode plus a server adds two warnings.
  if (settings.has_proxy_server() && mode != kFixedServers) {
    RVLogError(
        kValidateProxySettings,
        "Proxy server [%@] is ignored because proxy mode [%@] is not  %@",
        settings.proxy_server(), mode, kFixedServers);
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "proxyServer", RVPolicyValueValidationSeverityWarning,
            platform::StringWithFormat(
                "Value [%@] is ignored because proxy mode [%@] is not %@",
                settings.proxy_server(), mode, kFixedServers)));
  }
  if (settings.has_proxy_pac_url() && mode != kPacScript) {
    RVLogError(
        kValidateProxySettings,
        "Proxy PAC URL [%@] is ignored because proxy mode [%@] is not  %@",
        settings.proxy_pac_url(), mode, kPacScript);
    validationResult_->addIssue(
        RVPolicyValueValidationIssue::issueWithPolicyName(
            "proxyPacURL", RVPolicyValueValidationSeverityWarning,
            platform::StringWithFormat(
                "Value [%@] is ignored because proxy mode [%@] is not %@",
                settings.proxy_pac_url(), mode, kPacScript)));
  }
}

// Only the presence of a field decides which one wins. Its content is not checked here; the caller
// rejects an empty result.
std::optional<std::string> RVPolicyValidator::extractProductID(
    const ApplicationSettings& appSettings) {
  if (appSettings.has_bundle_identifier()) {
    return appSettings.bundle_identifier();
  }
  if (appSettings.has_app_guid()) return appSettings.app_guid();
  return std::nullopt;
}

// Only a channel that is present and empty adds a warning. An absent channel or a non-empty one
// passes.
void RVPolicyValidator::validateTargetChannelForProduct(
    const std::string& productID, const ApplicationSettings& appSettings) {
  if (!appSettings.has_target_channel() ||
      !appSettings.target_channel().empty()) {
    return;
  }
  RVLogError(kValidateTargetChannel,
             "Unexpected empty targetChannel for product: %@", productID);
  validationResult_->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "targetChannel", RVPolicyValueValidationSeverityWarning,
      platform::StringWithFormat("Empty targetChannel for product: %@",
                                 productID)));
}

// Same rule as for the channel: only a present, empty prefix adds a warning, named after the
// product id.
void RVPolicyValidator::validateTargetVersionPrefixForProduct(
    const std::string& productID, const ApplicationSettings& appSettings) {
  if (!appSettings.has_target_version_prefix() ||
      !appSettings.target_version_prefix().empty()) {
    return;
  }
  RVLogError(kValidateTargetVersionPrefix,
             "Product %@ has empty targetVersionPrefix.", productID);
  validationResult_->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "targetVersionPrefix", RVPolicyValueValidationSeverityWarning,
      platform::StringWithFormat("App %@ has empty targetVersionPrefix",
                                 productID)));
}
