/*
 * Looks up, replaces and removes a request's header fields by case-insensitive name, keeping the
 * list in the order fields were first set.
 */
#include "platform/http/url_request.h"

#include "absl/strings/match.h"

namespace platform {

std::optional<std::string> MutableUrlRequest::valueForHTTPHeaderField(
    absl::string_view name) const {
  for (const HeaderField& field : header_fields_) {
    if (absl::EqualsIgnoreCase(field.first, name)) return field.second;
  }
  return std::nullopt;
}

void MutableUrlRequest::setValue(std::optional<std::string> value,
                                 absl::string_view name) {
  for (auto it = header_fields_.begin(); it != header_fields_.end(); ++it) {
    if (!absl::EqualsIgnoreCase(it->first, name)) continue;
    // Only the first matching field is touched; the loop returns at once because erasing
    // invalidates the iterator.
    if (value.has_value()) {
      it->second = *std::move(value);
    } else {
      header_fields_.erase(it);
    }
    return;
  }
  // An absent name is appended only when a value is given.
  if (value.has_value()) {
    header_fields_.emplace_back(std::string(name), *std::move(value));
  }
}

}  // namespace platform
