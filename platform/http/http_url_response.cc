/*
 * Looks up a reply's header field by name without regard to case, and joins the values of repeated
 * fields in arrival order.
 */
#include "platform/http/http_url_response.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace platform {

std::optional<std::string> HttpUrlResponse::ValueForHeaderField(
    absl::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [field_name, field_value] : header_fields_) {
    if (!absl::EqualsIgnoreCase(field_name, name)) continue;
    // Example: fields "Accept: a" then "accept: b" give "a, b".
    if (value.has_value()) {
      absl::StrAppend(&*value, ", ", field_value);
    } else {
      value = field_value;
    }
  }
  return value;
}

}  // namespace platform
