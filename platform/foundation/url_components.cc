/*
 * Splits a URI or relative reference into scheme, authority, path, query and fragment, keeps each
 * as written, and joins them again. FromString cuts the fragment off first, then the query, scheme
 * and authority, and checks each part's characters. SetQueryItems rebuilds the query through
 * PercentEncodeQueryComponent, and String joins the parts that are present.
 */
#include "platform/foundation/url_components.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"

namespace platform {
namespace {

// The cast keeps bytes above 0x7F from reaching the classifier as negative values.
bool IsUnreserved(char c) {
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsSubDelimiter(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Whether every character of `text` is unreserved, a sub-delimiter, one of
// `extra`, or part of a well-formed "%XY".
bool AllAllowed(absl::string_view text, absl::string_view extra) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text. For "%4" at the end, i + 2 equals the size, so
      // the escape is rejected.
      if (i + 2 >= text.size() ||
          !absl::ascii_isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !absl::ascii_isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!IsUnreserved(c) && !IsSubDelimiter(c) &&
        extra.find(c) == absl::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsScheme(absl::string_view text) {
  if (text.empty() ||
      !absl::ascii_isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (char c : text) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '+' &&
        c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool IsValidAuthority(absl::string_view authority) {
  // The last "@" ends the user information, so an earlier "@" is not taken for the host. The user
  // part may hold ":", as in "user:pw".
  const size_t at = authority.rfind('@');
  if (at != absl::string_view::npos) {
    if (!AllAllowed(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  absl::string_view host = authority;
  absl::string_view port;
  if (!host.empty() && host.front() == '[') {
    // The bracketed literal is checked only for allowed characters, not for an address form.
    // Anything after "]" must be empty or a port.
    const size_t close = host.find(']');
    if (close == absl::string_view::npos) return false;
    const absl::string_view literal = host.substr(1, close - 1);
    for (char c : literal) {
      if (!IsUnreserved(c) && !IsSubDelimiter(c) && c != ':') return false;
    }
    absl::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // Without brackets, the last ":" starts the port: "host:80" gives host "host" and port "80". A
    // trailing ":" leaves an empty port, which passes the digit check.
    const size_t colon = host.rfind(':');
    if (colon != absl::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!AllAllowed(host, "")) return false;
  }
  for (char c : port) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<URLComponents> URLComponents::FromString(absl::string_view text) {
  URLComponents url;
  // Cutting at "#" first keeps a "?" inside the fragment: "h/p?x#a?b" gives query "x" and fragment
  // "a?b".
  const size_t hash = text.find('#');
  if (hash != absl::string_view::npos) {
    url.fragment_ = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != absl::string_view::npos) {
    url.query_ = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  const size_t colon = text.find(':');
  if (colon != absl::string_view::npos &&
      colon < text.find('/')) {  // npos compares above every index
    // In a relative reference the first segment holds no ":", so a colon
    // before any "/" ends a scheme, or there is no valid URL.
    if (!IsScheme(text.substr(0, colon))) return std::nullopt;
    url.scheme_ = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  // The authority runs to the next "/" or to the end, and the path keeps that "/".
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const size_t slash = text.find('/');
    const absl::string_view authority = text.substr(0, slash);
    if (!IsValidAuthority(authority)) return std::nullopt;
    url.authority_ = std::string(authority);
    text = slash == absl::string_view::npos ? absl::string_view()
                                            : text.substr(slash);
  }
  if (!AllAllowed(text, ":@/")) return std::nullopt;
  url.path_ = std::string(text);
  if (url.query_.has_value() && !AllAllowed(*url.query_, ":@/?")) {
    return std::nullopt;
  }
  if (url.fragment_.has_value() && !AllAllowed(*url.fragment_, ":@/?")) {
    return std::nullopt;
  }
  return url;
}

void URLComponents::SetQueryItems(const std::vector<URLQueryItem>& items) {
  std::string query;
  bool first = true;
  for (const URLQueryItem& item : items) {
    // The empty list still leaves a present, empty query, so String writes a bare "?".
    if (!first) query += '&';
    first = false;
    query += PercentEncodeQueryComponent(item.name);
    if (item.value.has_value()) {
      query += '=';
      query += PercentEncodeQueryComponent(*item.value);
    }
  }
  query_ = std::move(query);
}

std::string URLComponents::String() const {
  std::string text;
  // Each present part gets back the delimiter FromString cut off, so an unchanged parse reproduces
  // its text.
  if (scheme_.has_value()) absl::StrAppend(&text, *scheme_, ":");
  if (authority_.has_value()) absl::StrAppend(&text, "//", *authority_);
  text += path_;
  if (query_.has_value()) absl::StrAppend(&text, "?", *query_);
  if (fragment_.has_value()) absl::StrAppend(&text, "#", *fragment_);
  return text;
}

std::string PercentEncodeQueryComponent(absl::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      // Each byte becomes two upper-case digits from its high and low nibble: 0xC3 gives "%C3".
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace platform
