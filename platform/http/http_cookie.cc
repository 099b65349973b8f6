/*
 * Parses Set-Cookie response fields into HttpCookie values for the URL they came from.
 * CookiesWithResponseHeaderFields first derives the request's host and default path through
 * HostAndPath, and returns nothing if that fails. Each Set-Cookie field is split at ';'. Its first
 * piece gives the name and value through Trim. Its Domain and Path attributes then override the
 * host and the default path, and DomainMatches checks each Domain before it is accepted.
 */
#include "platform/http/http_cookie.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace platform {
namespace {

// Returns a narrowed view of the same text, so " \tn = " becomes "n =". CR, LF and other
// whitespace stay in place.
absl::string_view Trim(absl::string_view text) {
  // RFC 6265 removes only spaces and horizontal tabs.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The host and the path of an absolute http(s) URL, lower-case host.
bool HostAndPath(absl::string_view url, std::string* host, std::string* path) {
  // Needs "://", so "" or "not a url" yields false and no cookie is parsed.
  const size_t scheme = url.find("://");
  if (scheme == absl::string_view::npos) return false;
  absl::string_view rest = url.substr(scheme + 3);
  const size_t end = rest.find_first_of("/?#");
  absl::string_view authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  // User info before the last '@' is dropped, so "u:p@h" gives "h".
  if (at != absl::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host keeps its brackets and is cut after ']', so its colons are not taken for
  // a port: "[::1]:80" gives "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    authority = authority.substr(
        0, close == absl::string_view::npos ? authority.size() : close + 1);
  } else if (const size_t colon = authority.find(':');
             colon != absl::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  *host = absl::AsciiStrToLower(authority);
  absl::string_view rest_path =
      end == absl::string_view::npos ? "" : rest.substr(end);
  // Query and fragment never reach the path.
  rest_path = rest_path.substr(0, rest_path.find_first_of("?#"));
  // The default path: up to the last "/" (RFC 6265 section 5.1.4).
  const size_t slash = rest_path.rfind('/');
  *path = slash == absl::string_view::npos || slash == 0
              ? "/"
              : std::string(rest_path.substr(0, slash));
  return !host->empty();
}

bool DomainMatches(absl::string_view host, absl::string_view domain) {
  if (host == domain) return true;
  // A suffix counts only at a label boundary. "api.example.com" matches "example.com" because the
  // character before the suffix, at index 15 - 11 - 1 = 3, is '.', while "xexample.com" does not
  // match.
  return host.size() > domain.size() && absl::EndsWith(host, domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::vector<HttpCookie> CookiesWithResponseHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& header_fields,
    absl::string_view url) {
  std::vector<HttpCookie> cookies;
  std::string host;
  std::string default_path;
  if (!HostAndPath(url, &host, &default_path)) return cookies;
  for (const auto& [field, line] : header_fields) {
    if (!absl::EqualsIgnoreCase(field, "Set-Cookie")) continue;
    // Only ';' splits, so a comma in an Expires date stays inside one attribute. StrSplit yields
    // at least one piece, so front() exists even for an empty line.
    std::vector<absl::string_view> parts = absl::StrSplit(line, ';');
    const absl::string_view pair = parts.front();
    const size_t equals = pair.find('=');
    if (equals == absl::string_view::npos) continue;
    HttpCookie cookie;
    cookie.name = std::string(Trim(pair.substr(0, equals)));
    cookie.value = std::string(Trim(pair.substr(equals + 1)));
    if (cookie.name.empty()) continue;
    cookie.domain = host;
    cookie.path = default_path;
    bool refused = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      const absl::string_view attribute = Trim(parts[i]);
      const size_t eq = attribute.find('=');
      const absl::string_view key = Trim(attribute.substr(0, eq));
      const absl::string_view value =
          eq == absl::string_view::npos ? "" : Trim(attribute.substr(eq + 1));
      // Attributes are read in order, so a later Path or Domain overrides an earlier one. A Domain
      // with an empty value is ignored.
      if (absl::EqualsIgnoreCase(key, "Domain") && !value.empty()) {
        std::string domain = absl::AsciiStrToLower(value);
        // ".Example.com" thus becomes "example.com" before it is matched.
        if (domain.front() == '.') domain.erase(0, 1);
        if (!DomainMatches(host, domain)) {
          refused = true;
          // One non-matching Domain drops the whole cookie, and the remaining attributes are not
          // read.
          break;
        }
        cookie.domain = domain;
      } else if (absl::EqualsIgnoreCase(key, "Path") && !value.empty() &&
                 value.front() == '/') {
        cookie.path = std::string(value);
      }
    }
    if (!refused) cookies.push_back(std::move(cookie));
  }
  return cookies;
}

}  // namespace platform
