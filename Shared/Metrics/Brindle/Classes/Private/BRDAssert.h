#ifndef SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDASSERT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDASSERT_H_

#include <cstdint>

#include "absl/strings/string_view.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/format.h"

// Reports a caller's programming error to the process's assertion handler,
// with the description made from `format` and the arguments. When the handler
// returns, the caller carries on with its fallback result.
template <typename... Args>
void BRDReportAssertionFailure(const char* function, const char* file,
                               uint64_t line, absl::string_view format,
                               const Args&... args) {
  platform::ReportAssertionFailure(function, file, line,
                                   platform::StringWithFormat(format, args...));
}

#endif  // SHARED_METRICS_BRINDLE_CLASSES_PRIVATE_BRDASSERT_H_
