#ifndef PLATFORM_FOUNDATION_URL_COMPONENTS_H_
#define PLATFORM_FOUNDATION_URL_COMPONENTS_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// One name and value of a URL's query; no value writes the name without "=".
struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
};

// A URL taken apart into its components by the generic syntax of RFC 3986,
// each kept as written (percent-encoded), and put together again:
//
//   std::optional<URLComponents> url =
//       URLComponents::FromString("https://host:8443/api?old#top");
//   url->SetQueryItems({{"request", "policy"}, {"deviceid", std::nullopt}});
//   url->String();  // "https://host:8443/api?request=policy&deviceid#top"
class URLComponents {
 public:
  // The components of `text`, a URI or a relative reference; nothing when a
  // component holds a character its syntax does not allow (a blank, a
  // control character, a "%" not followed by two hexadecimal digits, ...)
  // or the port is not a number.
  static std::optional<URLComponents> FromString(absl::string_view text);

  // Replaces the whole query by `items`, in their order, joined by "&". Every
  // byte of a name or value other than the unreserved characters (letters,
  // digits, "-", ".", "_", "~") is percent-encoded, "&", "=", "+" and "#"
  // among them, so that no value can add an item or end the query.
  void SetQueryItems(const std::vector<URLQueryItem>& items);

  const std::optional<std::string>& scheme() const { return scheme_; }
  // The authority ("user@host:port"), present when the text had "//".
  const std::optional<std::string>& percent_encoded_authority() const {
    return authority_;
  }
  const std::string& percent_encoded_path() const { return path_; }
  const std::optional<std::string>& percent_encoded_query() const {
    return query_;
  }
  const std::optional<std::string>& percent_encoded_fragment() const {
    return fragment_;
  }

  // The URL the components make.
  std::string String() const;

 private:
  URLComponents() = default;

  std::optional<std::string> scheme_;
  std::optional<std::string> authority_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// `text` with every byte but the unreserved characters percent-encoded, in
// upper-case hexadecimal.
std::string PercentEncodeQueryComponent(absl::string_view text);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_URL_COMPONENTS_H_
