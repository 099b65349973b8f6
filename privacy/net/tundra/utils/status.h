#ifndef PRIVACY_NET_TUNDRA_UTILS_STATUS_H_
#define PRIVACY_NET_TUNDRA_UTILS_STATUS_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "privacy/net/common/proto/zarn_status.pb.h"

namespace privacy::tundra::utils {

// The payload key under which a status carries its `ZarnStatusDetails` (binary
// protobuf). The platform layers read the details back with the same key.
inline constexpr absl::string_view kZarnStatusDetailsPayloadKey =
    "type.vantor.com/zarn.StatusDt";

// Maps an HTTP status code and the answer's status message to a status: 2xx is
// OK, known 4xx/5xx codes map to their canonical codes, 412 is a
// FailedPrecondition "Disallowed country: <message>" with DISALLOWED_COUNTRY
// details, other 4xx FailedPrecondition, other 5xx Internal, everything else
// Unknown.
absl::Status GetStatusForHttpStatus(int http_status, absl::string_view message);

// Whether retrying cannot cure the failure: PermissionDenied, or
// FailedPrecondition whose details say DISALLOWED_COUNTRY or LIBRARY_NOT_FOUND.
bool IsPermanentError(absl::Status status);

// The details a status carries, or a default record when it carries none (an OK
// status never does).
privacy::zarn::ZarnStatusDetails GetZarnStatusDetails(absl::Status status);

// Attaches `details` to `status`, replacing earlier details. Does nothing to an
// OK status.
void SetZarnStatusDetails(absl::Status* status,
                          privacy::zarn::ZarnStatusDetails details);

// Logs the status's message at error severity and returns the status: for the
// failures whose log line is their own text.
absl::Status LogAndReturn(absl::Status status);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_STATUS_H_
