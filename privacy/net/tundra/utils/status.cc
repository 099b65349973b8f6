/*
 * Translates HTTP status codes into absl::Status values and stores or reads a ZarnStatusDetails
 * record as a serialized payload on a status. IsPermanentError combines both: it reads the
 * canonical code and, for FailedPrecondition, the detail code attached by SetZarnStatusDetails
 * (for example by the 412 case).
 */
#include "privacy/net/tundra/utils/status.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"

namespace privacy::tundra::utils {

using ::privacy::zarn::ZarnStatusDetails;

absl::Status GetStatusForHttpStatus(int http_status,
                                    absl::string_view message) {
  // Worked cases: 204 is OK, 405 falls through the switch to FailedPrecondition, 502 to Internal,
  // and 302 or -1 to Unknown.
  if (http_status >= 200 && http_status <= 299) return absl::OkStatus();
  switch (http_status) {
    case 400:
      return absl::InvalidArgumentError(message);
    case 401:
      return absl::UnauthenticatedError(message);
    case 403:
      return absl::PermissionDeniedError(message);
    case 404:
      return absl::NotFoundError(message);
    case 409:
      return absl::AbortedError(message);
    case 412: {
      // Only this case changes the message and attaches details, which is what later makes the
      // status count as permanent.
      absl::Status status = absl::FailedPreconditionError(
          absl::StrCat("Disallowed country: ", message));
      ZarnStatusDetails details;
      details.set_detailed_error_code(ZarnStatusDetails::DISALLOWED_COUNTRY);
      SetZarnStatusDetails(&status, std::move(details));
      return status;
    }
    case 429:
      return absl::ResourceExhaustedError(message);
    case 499:
      return absl::CancelledError(message);
    case 500:
      return absl::InternalError(message);
    case 501:
      return absl::UnimplementedError(message);
    case 503:
      return absl::UnavailableError(message);
    case 504:
      return absl::DeadlineExceededError(message);
    default:
      break;
  }
  if (http_status >= 400 && http_status <= 499)
    return absl::FailedPreconditionError(message);
  if (http_status >= 500 && http_status <= 599)
    return absl::InternalError(message);
  return absl::UnknownError(message);
}

bool IsPermanentError(absl::Status status) {
  // PermissionDenied is permanent whatever details it carries. Any code other than
  // FailedPrecondition is not, even with a DISALLOWED_COUNTRY payload.
  if (status.code() == absl::StatusCode::kPermissionDenied) return true;
  if (status.code() != absl::StatusCode::kFailedPrecondition) return false;
  const ZarnStatusDetails::DetailedErrorCode code =
      GetZarnStatusDetails(status).detailed_error_code();
  return code == ZarnStatusDetails::DISALLOWED_COUNTRY ||
         code == ZarnStatusDetails::LIBRARY_NOT_FOUND;
}

ZarnStatusDetails GetZarnStatusDetails(absl::Status status) {
  ZarnStatusDetails details;
  if (auto payload = status.GetPayload(kZarnStatusDetailsPayloadKey)) {
    // A payload that does not parse keeps whatever the parser got to; nothing
    // is reported.
    details.ParseFromString(std::string(*payload));
  }
  return details;
}

void SetZarnStatusDetails(absl::Status* status, ZarnStatusDetails details) {
  status->SetPayload(kZarnStatusDetailsPayloadKey,
                     absl::Cord(details.SerializeAsString()));
}

absl::Status LogAndReturn(absl::Status status) {
  // Only the message is logged, not the status code or any payload.
  LOG(ERROR) << status.message();
  return status;
}

}  // namespace privacy::tundra::utils
