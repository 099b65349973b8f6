#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"

#include <mutex>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"

namespace {

std::mutex& SettingsMutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string>& ServerOverride() {
  static std::optional<std::string> value;
  return value;
}

std::optional<std::string>& DomainOverride() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

std::string BRDSyncSettings::serverBaseURL() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return std::string(absl::StripSuffix(
      ServerOverride().value_or(BRINDLE_SYNC_SERVER), "/"));
}

void BRDSyncSettings::setServerBaseURL(std::optional<std::string> baseURL) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  ServerOverride() = std::move(baseURL);
}

std::string BRDSyncSettings::syncEndpointURL() {
  return absl::StrCat(serverBaseURL(), BRDSyncEndpointPath);
}

std::string BRDSyncSettings::employeeAccountDomain() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return DomainOverride().value_or(BRINDLE_EMPLOYEE_DOMAIN);
}

void BRDSyncSettings::setEmployeeAccountDomain(
    std::optional<std::string> domain) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  DomainOverride() = std::move(domain);
}
