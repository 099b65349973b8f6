// What a program of the runtime installs while it starts, before main(): the
// routing of abseil's internal log calls, the raw-log hooks, and the keeping of
// the fatal log message. Nothing refers to this file by name; it is linked
// whole (target base_startup).
//
// It must not include absl/log/log.h or its internals: they declare the
// fatal-message hook weak, and the definition below must be the strong one that
// replaces the logging library's default.

#include "absl/base/internal/raw_logging.h"
#include "absl/log/log_entry.h"
#include "base/fatal_message.h"
#include "base/raw_logging_hooks.h"

extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalOnFatalLogMessage)(
    const absl::LogEntry& entry) {
  base::internal::KeepFatalMessage(entry);
}

namespace {

const bool kHooksInstalled = [] {
  absl::raw_logging_internal::RegisterInternalLogFunction(
      AbseilInternalLogHook);
  InstallRawLogHooks();
  return true;
}();

}  // namespace
