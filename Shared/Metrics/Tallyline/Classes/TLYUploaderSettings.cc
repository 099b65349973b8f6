/*
 * Holds one process-wide server override behind a mutex, so setServerBaseURL and serverBaseURL may
 * be called from any thread; a read falls back to the build's TALLYLINE_LOG_SERVER when no
 * override is set.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYUploaderSettings.h"

#include "absl/base/thread_annotations.h"
#include "absl/strings/strip.h"
#include "base/synchronization/mutex.h"

namespace {

// The server a host set in place of the built-in one.
struct ServerOverride {
  base::Mutex mu;
  std::optional<std::string> server ABSL_GUARDED_BY(mu);
};

ServerOverride& TheServerOverride() {
  static auto* server_override = new ServerOverride;
  return *server_override;
}

}  // namespace

std::string TLYUploaderSettings::serverBaseURL() {
  ServerOverride& server_override = TheServerOverride();
  base::MutexLock lock(server_override.mu);
  // StripSuffix removes at most one "/", so an override ending in "//" comes back still ending in
  // "/".
  return std::string(absl::StripSuffix(
      server_override.server.value_or(TALLYLINE_LOG_SERVER), "/"));
}

void TLYUploaderSettings::setServerBaseURL(std::optional<std::string> baseURL) {
  ServerOverride& server_override = TheServerOverride();
  base::MutexLock lock(server_override.mu);
  server_override.server = std::move(baseURL);
}
