#include "Shared/Metrics/Tallyline/Classes/TLYUploaderSettings.h"

#include <mutex>

#include "absl/strings/strip.h"

namespace {

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& ServerOverride() {
  static std::optional<std::string> server;
  return server;
}

}  // namespace

std::string TLYUploaderSettings::serverBaseURL() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return std::string(absl::StripSuffix(
      ServerOverride().value_or(TALLYLINE_LOG_SERVER), "/"));
}

void TLYUploaderSettings::setServerBaseURL(std::optional<std::string> baseURL) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  ServerOverride() = std::move(baseURL);
}
