#ifndef RAVELIN_SHARED_RVASSERTIONREPORT_H_
#define RAVELIN_SHARED_RVASSERTIONREPORT_H_

#include "absl/strings/string_view.h"
#include "platform/foundation/format.h"
#include "platform/updater/assertion_handler.h"
#include "platform/updater/logging.h"

// Reports a broken expectation of the updater's libraries as they all do: a
// line at assert level under `function`, then the agent's assertion handler.
// The caller carries on afterwards.
template <typename... Args>
void RVReportAssertionFailure(const char* function, const char* file, int line,
                              absl::string_view format, const Args&... args) {
  const std::string description = platform::StringWithFormat(format, args...);
  RVLogAssert(function, "%@", description);
  RVAssertionHandler::currentHandler().handleFailureInFunction(
      function, file, line, "%@", description);
}

#endif  // RAVELIN_SHARED_RVASSERTIONREPORT_H_
