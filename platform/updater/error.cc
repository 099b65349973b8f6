/*
 * Builds the update agent's foundation errors. Make fills a user-info map with where the error
 * arose, plus the optional date, path, URL and cause, then creates the error in the given domain.
 * errorWithError and logWithFunctionName wrap an existing error so it can be written at error
 * level.
 */
#include "platform/updater/error.h"

#include "platform/foundation/file_manager.h"
#include "platform/updater/logging.h"

platform::ErrorPtr RVError::Make(
    const char* sourceFile, int lineNumber, const char* functionName,
    std::optional<absl::Time> date, absl::string_view domain, int64_t code,
    std::optional<std::string> path, std::optional<std::string> url,
    platform::ErrorPtr cause, std::string message) {
  // An empty domain makes no error at all, which setNSError reports as false.
  if (domain.empty()) return nullptr;
  platform::Error::UserInfo info;
  info.emplace(std::string(platform::kLocalizedDescriptionKey),
               platform::Value(std::move(message)));
  if (sourceFile != nullptr) {
    info.emplace(std::string(kSourceFileKey), platform::Value(sourceFile));
  }
  // The line number is always recorded, even 0, while null file and function names are left out.
  info.emplace(std::string(kLineNumberKey), platform::Value(lineNumber));
  if (functionName != nullptr) {
    info.emplace(std::string(kFunctionNameKey), platform::Value(functionName));
  }
  if (date.has_value()) {
    info.emplace(std::string(kDateKey), platform::Value(*date));
  }
  if (path.has_value()) {
    info.emplace(std::string(platform::kFilePathErrorKey),
                 platform::Value(std::move(*path)));
  }
  if (url.has_value()) {
    info.emplace(std::string(kURLKey), platform::Value(std::move(*url)));
  }
  if (cause != nullptr) {
    info.emplace(std::string(platform::kUnderlyingErrorKey),
                 std::shared_ptr<const platform::Object>(std::move(cause)));
  }
  return platform::Error::Create(std::string(domain), code, std::move(info));
}

std::shared_ptr<RVError> RVError::errorWithError(platform::ErrorPtr error) {
  if (error == nullptr) return nullptr;
  return std::make_shared<RVError>(std::move(error));
}

void RVError::logWithFunctionName(const char* functionName) const {
  RVLogError(functionName, "%@", error_);
}
