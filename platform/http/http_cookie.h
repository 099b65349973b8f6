#ifndef PLATFORM_HTTP_HTTP_COOKIE_H_
#define PLATFORM_HTTP_HTTP_COOKIE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// A cookie as a reply sets it: its name and value, and the domain and path it
// was set for.
struct HttpCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

// The cookies that the "Set-Cookie" fields (any case) among `header_fields`
// set for a reply from `url`, in field order, parsed as RFC 6265 section 5.2
// says: the name and value before the first ";" split at the first "=",
// blanks around them removed; a field without "=" or with an empty name sets
// nothing. A Domain attribute that the URL's host does not domain-match
// (section 5.1.3) refuses the cookie; without one the cookie belongs to the
// host. The other attributes are not kept.
std::vector<HttpCookie> CookiesWithResponseHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& header_fields,
    absl::string_view url);

}  // namespace platform

#endif  // PLATFORM_HTTP_HTTP_COOKIE_H_
