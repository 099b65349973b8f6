#ifndef PLATFORM_UPDATER_ERROR_H_
#define PLATFORM_UPDATER_ERROR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/format.h"

// The update agent's error factory. Its errors are foundation error objects
// (platform/foundation/error.h) whose user info holds the message as the
// localized description, the path under platform::kFilePathErrorKey, the cause
// under platform::kUnderlyingErrorKey, and where the error arose under the
// keys below.
class RVError {
 public:
  static constexpr absl::string_view kSourceFileKey = "RVErrorSourceFile";
  static constexpr absl::string_view kLineNumberKey = "RVErrorLineNumber";
  static constexpr absl::string_view kFunctionNameKey = "RVErrorFunctionName";
  static constexpr absl::string_view kDateKey = "RVErrorDate";
  static constexpr absl::string_view kURLKey = "RVErrorURL";

  // An error in `domain` with `code` whose message is `message` formatted with
  // `args`; `date`, `path`, `url` and `cause` are recorded when given. Nothing
  // when the domain is empty.
  template <typename... Args>
  static platform::ErrorPtr errorWithSourceFile(
      const char* sourceFile, int lineNumber, const char* functionName,
      std::optional<absl::Time> date, absl::string_view domain, int64_t code,
      std::optional<std::string> path, std::optional<std::string> url,
      platform::ErrorPtr cause, absl::string_view message,
      const Args&... args) {
    return Make(sourceFile, lineNumber, functionName, date, domain, code,
                std::move(path), std::move(url), std::move(cause),
                platform::StringWithFormat(message, args...));
  }

  // The same error, written into `*error` when `error` is not null. Answers
  // whether an error object came about.
  template <typename... Args>
  static bool setNSError(platform::ErrorPtr* error, const char* sourceFile,
                         int lineNumber, const char* functionName,
                         std::optional<absl::Time> date,
                         absl::string_view domain, int64_t code,
                         std::optional<std::string> path,
                         std::optional<std::string> url,
                         platform::ErrorPtr cause, absl::string_view message,
                         const Args&... args) {
    platform::ErrorPtr made = errorWithSourceFile(
        sourceFile, lineNumber, functionName, date, domain, code,
        std::move(path), std::move(url), std::move(cause), message, args...);
    if (made == nullptr) return false;
    if (error != nullptr) *error = std::move(made);
    return true;
  }

  // Wraps `error` for logging; nothing for a null error.
  static std::shared_ptr<RVError> errorWithError(platform::ErrorPtr error);

  // Writes the error to the shared logger at error level under
  // `functionName`.
  void logWithFunctionName(const char* functionName) const;

  const platform::ErrorPtr& error() const { return error_; }

  explicit RVError(platform::ErrorPtr error) : error_(std::move(error)) {}

 private:
  static platform::ErrorPtr Make(const char* sourceFile, int lineNumber,
                                 const char* functionName,
                                 std::optional<absl::Time> date,
                                 absl::string_view domain, int64_t code,
                                 std::optional<std::string> path,
                                 std::optional<std::string> url,
                                 platform::ErrorPtr cause, std::string message);

  platform::ErrorPtr error_;
};

#endif  // PLATFORM_UPDATER_ERROR_H_
