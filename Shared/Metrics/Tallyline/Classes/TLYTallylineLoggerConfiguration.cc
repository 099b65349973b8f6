/*
 * Keeps one process-wide default for the accessibility switch behind a mutex. Each new
 * configuration copies that default when it is constructed, so changing the default later affects
 * only configurations built afterwards.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLoggerConfiguration.h"

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace {

// The class's setting, under the class lock.
struct ClassDefaults {
  base::Mutex mu;
  bool include_accessibility_info ABSL_GUARDED_BY(mu) = true;
};

ClassDefaults& TheClassDefaults() {
  // Allocated once and never freed, so the default stays usable during static destruction. The
  // function-local static makes the first call thread-safe.
  static auto* defaults = new ClassDefaults;
  return *defaults;
}

}  // namespace

TLYTallylineLoggerConfiguration::TLYTallylineLoggerConfiguration(
    int64_t logSource)
    : include_accessibility_info_(includeAccessibilityInfoDefault()),
      log_source_(logSource) {}

void TLYTallylineLoggerConfiguration::setIncludeAccessibilityInfoDefault(
    bool value) {
  ClassDefaults& defaults = TheClassDefaults();
  base::MutexLock lock(defaults.mu);
  defaults.include_accessibility_info = value;
}

bool TLYTallylineLoggerConfiguration::includeAccessibilityInfoDefault() {
  ClassDefaults& defaults = TheClassDefaults();
  base::MutexLock lock(defaults.mu);
  return defaults.include_accessibility_info;
}
