#ifndef PLATFORM_UPDATER_ASSERTION_HANDLER_H_
#define PLATFORM_UPDATER_ASSERTION_HANDLER_H_

#include "absl/strings/string_view.h"
#include "platform/foundation/format.h"

// Reports failed assertions of the update agent's libraries. A report is
// written to the shared logger at assert level, and the caller then carries
// on: an assertion failure here never stops the process.
class RVAssertionHandler {
 public:
  // The process's handler.
  static RVAssertionHandler& currentHandler();

  // Reports that an assertion failed in `functionName` at `file`:`lineNumber`;
  // `description` is a format with `args`. Returns.
  template <typename... Args>
  void handleFailureInFunction(const char* functionName, const char* file,
                               int lineNumber, absl::string_view description,
                               const Args&... args) {
    Report(functionName, file, lineNumber,
           platform::StringWithFormat(description, args...));
  }

 private:
  RVAssertionHandler() = default;
  void Report(const char* functionName, const char* file, int lineNumber,
              const std::string& description);
};

#endif  // PLATFORM_UPDATER_ASSERTION_HANDLER_H_
