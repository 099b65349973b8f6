/*
 * Keeps process-wide overrides of the sync server and the employee domain behind one mutex. Each
 * getter takes the lock, reads the override or falls back to the build's setting, and returns a
 * copy. Each setter replaces the override, and none restores the default.
 */
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "base/synchronization/mutex.h"

namespace {

// What a host set in place of the built-in endpoint and employee domain.
struct Overrides {
  base::Mutex mu;
  std::optional<std::string> server ABSL_GUARDED_BY(mu);
  std::optional<std::string> domain ABSL_GUARDED_BY(mu);
};

Overrides& TheOverrides() {
  // Made with new and never freed, so the settings stay usable while the process exits and static
  // destructors run.
  static auto* overrides = new Overrides;
  return *overrides;
}

}  // namespace

std::string BRDSyncSettings::serverBaseURL() {
  Overrides& overrides = TheOverrides();
  base::MutexLock lock(overrides.mu);
  return std::string(
      absl::StripSuffix(overrides.server.value_or(BRINDLE_SYNC_SERVER), "/"));
}

void BRDSyncSettings::setServerBaseURL(std::optional<std::string> baseURL) {
  Overrides& overrides = TheOverrides();
  base::MutexLock lock(overrides.mu);
  overrides.server = std::move(baseURL);
}

std::string BRDSyncSettings::syncEndpointURL() {
  return absl::StrCat(serverBaseURL(), BRDSyncEndpointPath);
}

std::string BRDSyncSettings::employeeAccountDomain() {
  Overrides& overrides = TheOverrides();
  base::MutexLock lock(overrides.mu);
  return overrides.domain.value_or(BRINDLE_EMPLOYEE_DOMAIN);
}

void BRDSyncSettings::setEmployeeAccountDomain(
    std::optional<std::string> domain) {
  Overrides& overrides = TheOverrides();
  base::MutexLock lock(overrides.mu);
  overrides.domain = std::move(domain);
}
