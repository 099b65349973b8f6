/*
 * Turns an HTTP status into a Status where only 200 is OK, any other 2xx is an Unknown error, and
 * the rest follow the shared table.
 */
#include "privacy/net/tundra/strict_http_status.h"

#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {

absl::Status GetStatusForHttpStatusStrict(int http_status,
                                          absl::string_view message) {
  if (http_status == 200) return absl::OkStatus();
  if (http_status > 200 && http_status <= 299) {
    return absl::UnknownError(
        absl::StrCat("Unexpected HTTP status ", http_status));
  }
  return utils::GetStatusForHttpStatus(http_status, message);
}

}  // namespace privacy::tundra
