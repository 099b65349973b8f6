/*
 * Turns a cached policy response into an RVTarrantPolicySettings object and answers whether that
 * object sets anything. parseFromData unwraps three nested wire messages in turn: the fetch
 * response, its policy data, then the Tarrant payload. At the first one that fails it logs one
 * error line and returns nullptr. Otherwise it copies each present global field onto a fresh
 * object and builds a product-id map of per-application settings with ProductID and
 * AppSettingsFrom, which use the two static value translators.
 */
#include "Ravelin/Fleetdesk/RVTarrantPolicySettings.h"

#include <iterator>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "platform/updater/logging.h"

namespace {

// Passed as the function name of every log line parseFromData writes; the tests match on this
// exact text.
constexpr char kParseFromData[] = "+[RVTarrantPolicySettings parseFromData:]";

// The product id of an application element: the bundle identifier whenever it
// is present, even empty; else the app GUID; else none.
std::optional<std::string> ProductID(
    const tarrant::ApplicationSettings& application) {
  // Presence decides, not content: an empty bundle identifier still wins over a GUID, and the
  // caller then rejects the element.
  if (application.has_bundle_identifier()) {
    return application.bundle_identifier();
  }
  if (application.has_app_guid()) return application.app_guid();
  return std::nullopt;
}

// Copies only the fields the element has, so the rest keep the unset defaults of a new
// RVAppPolicySettings.
std::shared_ptr<RVAppPolicySettings> AppSettingsFrom(
    const tarrant::ApplicationSettings& application) {
  auto settings = RVAppPolicySettings::policySettings();
  if (application.has_update()) {
    settings->setUpdatePolicy(
        RVTarrantPolicySettings::updatePolicyFromProtoValue(
            application.update()));
  }
  if (application.has_target_version_prefix()) {
    settings->setTargetVersionPrefix(application.target_version_prefix());
  }
  if (application.has_rollback_to_target_version()) {
    // Setting the flag as well keeps an explicit disabled rollback (false) apart from having no
    // rollback field at all.
    settings->setHasRollbackToTargetVersion(true);
    settings->setRollbackToTargetVersion(
        RVTarrantPolicySettings::rollbackToTargetVersionFromValue(
            application.rollback_to_target_version()));
  }
  if (application.has_target_channel()) {
    settings->setTargetChannel(application.target_channel());
  }
  return settings;
}

}  // namespace

std::shared_ptr<RVTarrantPolicySettings> RVTarrantPolicySettings::parseFromData(
    absl::string_view data) {
  enterprise_management::PolicyFetchResponse response;
  // Each stage parses bytes taken from the previous one, so no partial settings object is ever
  // returned on failure.
  if (absl::Status parsed = fleetdesk::ParseWireMessage(data, &response);
      !parsed.ok()) {
    RVLogError(kParseFromData, "Failed to parse policy response data: %@",
               parsed);
    return nullptr;
  }
  enterprise_management::PolicyData policy;
  if (absl::Status parsed =
          fleetdesk::ParseWireMessage(response.policy_data(), &policy);
      !parsed.ok()) {
    RVLogError(kParseFromData,
               "Invalid policy data entry in the respsonse: %@.", parsed);
    return nullptr;
  }
  // Only presence is checked: a present but empty value goes on to the payload parse.
  if (!policy.has_policy_value()) {
    RVLogError(kParseFromData, "Missing Tarrant policy value.");
    return nullptr;
  }
  tarrant::TarrantSettingsClientProto payload;
  if (absl::Status parsed =
          fleetdesk::ParseWireMessage(policy.policy_value(), &payload);
      !parsed.ok()) {
    RVLogError(kParseFromData,
               "Unable to parse Tarrant policy from the data received: %@.",
               parsed);
    return nullptr;
  }

  auto settings = policySettings();
  if (payload.has_auto_update_check_period_minutes()) {
    settings->setAutoUpdateCheckPeriodMinutes(
        payload.auto_update_check_period_minutes());
  }
  if (payload.has_download_preference()) {
    settings->setDownloadPreference(payload.download_preference());
  }
  if (payload.has_updates_suppressed()) {
    // A value the window lacks reads as 0, not as unset.
    const tarrant::UpdatesSuppressed& window = payload.updates_suppressed();
    settings->setUpdatesSuppressed({.startHour = window.start_hour(),
                                    .startMinute = window.start_minute(),
                                    .durationMinute = window.duration_min()});
  }
  if (payload.has_proxy_mode()) settings->setProxyMode(payload.proxy_mode());
  if (payload.has_proxy_server()) {
    settings->setProxyServer(payload.proxy_server());
  }
  if (payload.has_proxy_pac_url()) {
    settings->setProxyPacURL(payload.proxy_pac_url());
  }
  if (payload.has_update_default()) {
    settings->setDefaultUpdatePolicy(
        updatePolicyFromProtoValue(payload.update_default()));
  }

  // Built locally and moved in whole, so the object's map holds only elements with a usable id.
  AppPolicySettingsMap applications;
  for (const tarrant::ApplicationSettings& application :
       payload.application_settings()) {
    const std::optional<std::string> id = ProductID(application);
    // Rejects a missing id and an empty one alike, e.g. an empty bundle identifier even when a
    // GUID is present.
    if (!id.has_value() || id->empty()) {
      RVLogError(kParseFromData,
                 "DM policies contains app settings without a valid product "
                 "ID.");
      continue;
    }
    RVLogDebug(kParseFromData, "Loading policy for app: %@.", *id);
    // A later element with the same id replaces the earlier one.
    applications[*id] = AppSettingsFrom(application);
  }
  settings->setAppPolicySettings(std::move(applications));
  RVLogInfo(kParseFromData, "Successfully loaded Tarrant DM policies.");
  return settings;
}

RVUpdatePolicy RVTarrantPolicySettings::updatePolicyFromProtoValue(
    int64_t value) {
  static constexpr RVUpdatePolicy kByWireValue[] = {
      RVUpdatePolicyDisabled,       // UpdatesDisabled
      RVUpdatePolicyEnabled,        // UpdatesEnabled
      RVUpdatePolicyManualOnly,     // ManualUpdatesOnly
      RVUpdatePolicyAutomaticOnly,  // AutomaticUpdatesOnly
  };
  // The unsigned cast folds negatives into the bound check: -1 becomes 2^64-1, which is not below
  // 4, so it logs and falls back. Values 0 to 3 index the table in wire order.
  if (static_cast<uint64_t>(value) < std::size(kByWireValue)) {
    return kByWireValue[value];
  }
  RVLogError("+[RVTarrantPolicySettings updatePolicyFromProtoValue:]",
             "Unexpected update value received from proto: %d.", value);
  return RVUpdatePolicyEnabled;
}

bool RVTarrantPolicySettings::rollbackToTargetVersionFromValue(int64_t value) {
  // The disabled number gives false silently; any other unknown number gives false after an error
  // line.
  if (value == tarrant::RollbackToTargetVersionEnabled) return true;
  if (value != tarrant::RollbackToTargetVersionDisabled) {
    RVLogError("+[RVTarrantPolicySettings rollbackToTargetVersionFromValue:]",
               "Unexpected RollbackToTargetVersionValue received: %d.", value);
  }
  return false;
}

bool RVTarrantPolicySettings::hasDefinedGlobalPolicyValues() const {
  // The check period and proxy fields are not consulted. A window from parseFromData always
  // counts, because its missing members read as 0, never -1.
  return downloadPreference_.has_value() ||
         updatesSuppressed_.startHour != -1 ||
         updatesSuppressed_.startMinute != -1 ||
         updatesSuppressed_.durationMinute != -1 ||
         defaultUpdatePolicy_ != kRVUpdatePolicyNotSet;
}

bool RVTarrantPolicySettings::hasDefinedPolicyValues() const {
  // Global values decide first; otherwise the first application with defined values gives true,
  // and null map entries are skipped.
  if (hasDefinedGlobalPolicyValues()) return true;
  for (const auto& [id, application] : appPolicySettings_) {
    if (application != nullptr && application->hasDefinedPolicyValues()) {
      return true;
    }
  }
  return false;
}
