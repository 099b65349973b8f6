#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLoggerConfiguration.h"

#include <mutex>

namespace {

std::mutex& ClassMutex() {
  static std::mutex mutex;
  return mutex;
}

bool include_accessibility_info_default = true;  // guarded by ClassMutex()

}  // namespace

TLYTallylineLoggerConfiguration::TLYTallylineLoggerConfiguration(
    int64_t logSource)
    : include_accessibility_info_(includeAccessibilityInfoDefault()),
      log_source_(logSource) {}

void TLYTallylineLoggerConfiguration::setIncludeAccessibilityInfoDefault(
    bool value) {
  std::lock_guard<std::mutex> lock(ClassMutex());
  include_accessibility_info_default = value;
}

bool TLYTallylineLoggerConfiguration::includeAccessibilityInfoDefault() {
  std::lock_guard<std::mutex> lock(ClassMutex());
  return include_accessibility_info_default;
}
