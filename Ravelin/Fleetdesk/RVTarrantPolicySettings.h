#ifndef RAVELIN_FLEETDESK_RVTARRANTPOLICYSETTINGS_H_
#define RAVELIN_FLEETDESK_RVTARRANTPOLICYSETTINGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Ravelin/Fleetdesk/RVAppPolicySettings.h"
#include "absl/strings/string_view.h"

// The window in which updates are held back.
struct RVUpdatesSuppressed {
  int64_t startHour = -1;
  int64_t startMinute = -1;
  int64_t durationMinute = -1;

  friend bool operator==(const RVUpdatesSuppressed&,
                         const RVUpdatesSuppressed&) = default;
};

// The machine's update policy as the update agent receives it: the global
// settings and one RVAppPolicySettings per product id. A new object has every
// field unset (-1 for numbers, absent strings, an empty map).
class RVTarrantPolicySettings {
 public:
  using AppPolicySettingsMap =
      std::map<std::string, std::shared_ptr<RVAppPolicySettings>>;

  static std::shared_ptr<RVTarrantPolicySettings> policySettings() {
    return std::make_shared<RVTarrantPolicySettings>();
  }

  // The settings of a cached policy: `data` is a serialized
  // PolicyFetchResponse that passed validation when it was fetched (nothing is
  // verified again). Nothing, after an error line, when it, its policy data or
  // the payload in it do not parse, or the payload is missing.
  static std::shared_ptr<RVTarrantPolicySettings> parseFromData(
      absl::string_view data);

  // The model's update policy for a payload UpdateValue number; unknown
  // numbers log an error and give RVUpdatePolicyEnabled.
  static RVUpdatePolicy updatePolicyFromProtoValue(int64_t value);
  // Whether a payload RollbackToTargetVersionValue number asks for a
  // rollback; unknown numbers log an error and give false.
  static bool rollbackToTargetVersionFromValue(int64_t value);

  // Whether the policy sets a download preference (an empty one counts), a
  // suppression window value or a default update policy.
  bool hasDefinedGlobalPolicyValues() const;
  // The same, or any application with defined values.
  bool hasDefinedPolicyValues() const;

  int64_t autoUpdateCheckPeriodMinutes() const {
    return autoUpdateCheckPeriodMinutes_;
  }
  void setAutoUpdateCheckPeriodMinutes(int64_t minutes) {
    autoUpdateCheckPeriodMinutes_ = minutes;
  }
  const std::optional<std::string>& downloadPreference() const {
    return downloadPreference_;
  }
  void setDownloadPreference(std::optional<std::string> preference) {
    downloadPreference_ = std::move(preference);
  }
  RVUpdatesSuppressed updatesSuppressed() const { return updatesSuppressed_; }
  void setUpdatesSuppressed(RVUpdatesSuppressed window) {
    updatesSuppressed_ = window;
  }
  const std::optional<std::string>& proxyMode() const { return proxyMode_; }
  void setProxyMode(std::optional<std::string> mode) {
    proxyMode_ = std::move(mode);
  }
  const std::optional<std::string>& proxyServer() const { return proxyServer_; }
  void setProxyServer(std::optional<std::string> server) {
    proxyServer_ = std::move(server);
  }
  const std::optional<std::string>& proxyPacURL() const { return proxyPacURL_; }
  void setProxyPacURL(std::optional<std::string> url) {
    proxyPacURL_ = std::move(url);
  }
  RVUpdatePolicy defaultUpdatePolicy() const { return defaultUpdatePolicy_; }
  void setDefaultUpdatePolicy(RVUpdatePolicy policy) {
    defaultUpdatePolicy_ = policy;
  }
  const AppPolicySettingsMap& appPolicySettings() const {
    return appPolicySettings_;
  }
  void setAppPolicySettings(AppPolicySettingsMap settings) {
    appPolicySettings_ = std::move(settings);
  }

 private:
  int64_t autoUpdateCheckPeriodMinutes_ = -1;
  std::optional<std::string> downloadPreference_;
  RVUpdatesSuppressed updatesSuppressed_;
  std::optional<std::string> proxyMode_;
  std::optional<std::string> proxyServer_;
  std::optional<std::string> proxyPacURL_;
  RVUpdatePolicy defaultUpdatePolicy_ = kRVUpdatePolicyNotSet;
  AppPolicySettingsMap appPolicySettings_;
};

#endif  // RAVELIN_FLEETDESK_RVTARRANTPOLICYSETTINGS_H_
