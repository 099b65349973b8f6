#ifndef PLATFORM_FOUNDATION_ASSERTION_REPORT_H_
#define PLATFORM_FOUNDATION_ASSERTION_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// One caller's programming error, as a library reports it.
struct AssertionFailure {
  std::string function;
  std::string file;
  uint64_t line = 0;
  std::string description;
};

// What the process does with a reported assertion failure. The host decides:
// a handler may end the process (a debug build's policy) or return, and then
// the reporting library carries on with its fallback result.
using AssertionFailureHandler = std::function<void(const AssertionFailure&)>;

// Reports a failure to the process's handler. Unless a host installed one, the
// failure is written to stderr as "*** Assertion failure in <function>,
// <file>:<line>: <description>" and the call returns. Thread-safe; the handler
// runs on the reporting thread.
void ReportAssertionFailure(absl::string_view function, absl::string_view file,
                            uint64_t line, absl::string_view description);

// Installs `handler` (null restores the default) and returns the one installed
// before (null for the default).
AssertionFailureHandler SetAssertionFailureHandler(
    AssertionFailureHandler handler);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_ASSERTION_REPORT_H_
