/*
 * Converts between absl::Status and the platform's error objects. A failed status becomes an error
 * of ZarnErrorDomain whose code is the status code and whose localized description is the status
 * text with its payloads, and which also carries a ZarnStatusDetails object. The reverse direction
 * reads code and description back only from errors of that domain.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {

platform::ErrorPtr NSErrorFromZarnStatus(absl::Status status) {
  if (status.ok()) return nullptr;
  std::string description =
      status.ToString(absl::StatusToStringMode::kWithPayload);
  // A details object is attached even when the status has none; it then reports code 0.
  auto details = std::make_shared<const ZarnStatusDetails>(
      utils::GetZarnStatusDetails(status));
  platform::Error::UserInfo user_info;
  user_info.emplace(std::string(platform::kLocalizedDescriptionKey),
                    platform::Value(std::move(description)));
  user_info.emplace(
      std::string(ZarnStatusDetailsKey),
      std::shared_ptr<const platform::Object>(std::move(details)));
  return platform::Error::Create(std::string(ZarnErrorDomain),
                                 status.raw_code(), std::move(user_info));
}

absl::Status ZarnStatusFromNSError(const platform::ErrorPtr& error) {
  if (error == nullptr) return absl::InternalError("");
  const std::string message = error->localized_description();
  // The domain match is exact, so a differently cased domain falls through to Internal.
  if (error->domain() != ZarnErrorDomain) return absl::InternalError(message);
  // A code that does not fit the status's code type must not wrap to 0, which
  // would read as success.
  const int64_t code = error->code();
  if (code < INT_MIN || code > INT_MAX)
    return absl::Status(absl::StatusCode::kUnknown, message);
  return absl::Status(static_cast<absl::StatusCode>(code), message);
}

}  // namespace privacy::tundra
