// What a program of the runtime installs while it starts, before main(): the
// routing of abseil's internal log calls, the raw-log hooks, the keeping of the
// fatal log message, and the source of time-zone data. Nothing refers to this
// file by name; it is linked whole (target base_startup).
//
// It must not include absl/log/log.h or its internals: they declare the
// fatal-message hook weak, and the definition below must be the strong one that
// replaces the logging library's default.

#include "absl/log/log_entry.h"
#include "base/fatal_message.h"
#include "base/raw_logging_hooks.h"
#include "base/zoneinfo_source.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/zone_info_source.h"

extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalOnFatalLogMessage)(
    const absl::LogEntry& entry) {
  base::internal::KeepFatalMessage(entry);
}

// Replaces the time library's own (weak) definition: every zone load asks
// third_party_tz::CustomFactory.
ABSL_ADAPTERS_DEFINE_ZONE_INFO_SOURCE_FACTORY(third_party_tz::CustomFactory);

namespace {

const bool kHooksInstalled = [] {
  absl_adapters::SetInternalLogFunction(AbseilInternalLogHook);
  InstallRawLogHooks();
  return true;
}();

}  // namespace
