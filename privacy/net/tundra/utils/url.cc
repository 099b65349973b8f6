/*
 * Assembles a query URL by appending escaped key-value pairs to a base string. AddQueryComponent
 * escapes both halves at once, so the stored list already holds the final text. AssembleString
 * then joins the list in insertion order.
 */
#include "privacy/net/tundra/utils/url.h"

#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"

namespace privacy::tundra::utils {

void URL::AddQueryComponent(std::string key, std::string value) {
  query_components_.emplace_back(EscapeCharsIfNecessary(key),
                                 EscapeCharsIfNecessary(value));
}

std::string URL::AssembleString() const {
  std::string url = base_url_;
  // The "?" depends only on the list being non-empty, so a list of empty-key pairs still yields
  // "B?".
  if (!query_components_.empty()) url += "?";
  for (size_t i = 0; i < query_components_.size(); ++i) {
    const auto& [key, value] = query_components_[i];
    if (key.empty()) continue;
    // Position in the list decides: every component after the first gets "&",
    // also when the first was skipped for its empty key.
    if (i != 0) url += "&";
    url += key;
    url += "=";
    url += value;
  }
  return url;
}

bool URL::ShouldEscape(char c) {
  return !(absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' ||
           c == '.' || c == '_' || c == '~');
}

std::string URL::EscapeCharsIfNecessary(absl::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!ShouldEscape(text[i])) continue;
    // Copies the run of safe bytes before this one in one append, then its escape. "a b" gives
    // "a", "%20", and then "b" from the final append.
    escaped.append(text.data() + run_start, i - run_start);
    // The unsigned cast keeps high bytes from sign-extending, so 0xFF prints as "%FF".
    absl::StrAppendFormat(&escaped, "%%%02X",
                          static_cast<unsigned char>(text[i]));
    run_start = i + 1;
  }
  escaped.append(text.data() + run_start, text.size() - run_start);
  return escaped;
}

}  // namespace privacy::tundra::utils
