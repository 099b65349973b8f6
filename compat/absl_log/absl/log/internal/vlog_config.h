// Verbose-logging configuration: the global level, per-module levels, and the
// per-call-site cache that makes a disabled VLOG cost one relaxed load and a
// compare.
//
// The process-runtime flags (--v, --vmodule) feed UpdateGlobalVLogLevel() and
// UpdateVModule().

#ifndef ABSL_LOG_INTERNAL_VLOG_CONFIG_H_
#define ABSL_LOG_INTERNAL_VLOG_CONFIG_H_

#include <atomic>
#include <limits>

#include "absl/base/config.h"
#include "absl/base/optimization.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// The verbose-logging level that applies to `file` (a __FILE__ path) under the
// current settings.
int VLogLevel(absl::string_view file);

// Sets the global level; returns the previous one.
int UpdateGlobalVLogLevel(int v);

// Replaces every per-module level with those of `vmodule`, a comma-separated
// list of "<pattern>=<level>" (glob patterns as in absl::SetVLogLevel()). Where
// patterns overlap the earlier one wins. Entries without '=' or with a level
// that is not an integer are skipped.
void UpdateVModule(absl::string_view vmodule);

// Puts `module_pattern` first among the per-module levels (replacing an entry
// with the same pattern); returns its previous level, or the global level if it
// had none.
int PrependVModule(absl::string_view module_pattern, int log_level);

// One per VLOG / VLOG_IS_ON statement, constant-initialised and never
// destroyed. It caches the level of its file; every change of the settings
// recomputes the cache of each site that has run once.
class VLogSite final {
 public:
  explicit constexpr VLogSite(const char* file)
      : file_(file), v_(kUninitialized), next_(nullptr) {}
  VLogSite(const VLogSite&) = delete;
  VLogSite& operator=(const VLogSite&) = delete;

  bool IsEnabled(int level) {
    const int stale_v = v_.load(std::memory_order_relaxed);
    if (ABSL_PREDICT_TRUE(level > stale_v)) return false;
    return SlowIsEnabled(stale_v, level);
  }

 private:
  friend class VLogSiteRegistry;
  static constexpr int kUninitialized = std::numeric_limits<int>::max();

  // Registers the site on its first run; `stale_v` is the cached level
  // (kUninitialized before that).
  bool SlowIsEnabled(int stale_v, int level);

  const char* const file_;
  std::atomic<int> v_;
  VLogSite* next_;  // The registry's list of sites; written under its lock.
};

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_VLOG_CONFIG_H_
