/*
 * Writes errors of the library's domain into a caller's out-pointer. Both helpers return false, so
 * callers can write `return BRDBrindleError::error(...)`.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"

#include <string>

#include "platform/foundation/file_manager.h"

bool BRDBrindleError::error(platform::ErrorPtr* error, int64_t code) {
  if (error != nullptr) {
    *error = platform::Error::Create(std::string(BRDBrindleErrorDomain), code);
  }
  return false;
}

bool BRDBrindleError::fileError(platform::ErrorPtr* error) {
  // With no out-pointer there is nothing to write or wrap.
  if (error == nullptr) return false;
  platform::Error::UserInfo user_info;
  // A previous error, when there is one, is kept inside the new file error so its cause is not
  // lost.
  if (*error != nullptr) {
    user_info.emplace(std::string(platform::kUnderlyingErrorKey),
                      std::shared_ptr<const platform::Object>(*error));
  }
  *error = platform::Error::Create(std::string(BRDBrindleErrorDomain),
                                   BRDBrindleErrorCodeFileError,
                                   std::move(user_info));
  return false;
}
