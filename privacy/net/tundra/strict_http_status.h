#ifndef PRIVACY_NET_TUNDRA_STRICT_HTTP_STATUS_H_
#define PRIVACY_NET_TUNDRA_STRICT_HTTP_STATUS_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra {

// The status of a control-plane answer that succeeds only with HTTP 200 (the
// auth-and-sign, add-egress and path-info answers). Like
// utils::GetStatusForHttpStatus, except that another 2xx code, which that table
// maps to OK, is a failure here: Unknown "Unexpected HTTP status <code>".
absl::Status GetStatusForHttpStatusStrict(int http_status,
                                          absl::string_view message);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_STRICT_HTTP_STATUS_H_
