#ifndef PRIVACY_NET_TUNDRA_UTILS_URL_H_
#define PRIVACY_NET_TUNDRA_UTILS_URL_H_

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace privacy::tundra::utils {

// Builds "base?key=value&key=value" with every key and value percent-escaped.
// Components keep the order they were added in; nothing is sorted, merged or
// removed.
class URL {
 public:
  explicit URL(std::string base_url) : base_url_(std::move(base_url)) {}

  // Escapes both and appends the pair. A component with an empty key is skipped
  // when assembling.
  void AddQueryComponent(std::string key, std::string value);

  std::string AssembleString() const;

  // Replaces every byte other than the RFC 3986 unreserved characters (ASCII
  // letters and digits, "-", ".",
  // "_", "~") with "%" and two upper-case hex digits.
  static std::string EscapeCharsIfNecessary(absl::string_view text);
  static bool ShouldEscape(char c);

 private:
  std::string base_url_;
  std::vector<std::pair<std::string, std::string>> query_components_;
};

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_URL_H_
