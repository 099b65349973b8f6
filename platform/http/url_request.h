#ifndef PLATFORM_HTTP_URL_REQUEST_H_
#define PLATFORM_HTTP_URL_REQUEST_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// A mutable URL request: the URL, the method, the header fields and the body
// that a fetcher is to send. Field names compare without regard to case, as
// HTTP defines them; setting a field replaces the one of the same name.
class MutableUrlRequest {
 public:
  using HeaderField = std::pair<std::string, std::string>;

  explicit MutableUrlRequest(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }
  // "GET" unless set.
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  const std::optional<std::string>& HTTPBody() const { return body_; }
  void setHTTPBody(std::optional<std::string> body) { body_ = std::move(body); }

  // The value of the field `name` (any case), or nothing.
  std::optional<std::string> valueForHTTPHeaderField(
      absl::string_view name) const;
  // Sets the field `name` to `value`, replacing any field of that name (in
  // any case); no value removes it.
  void setValue(std::optional<std::string> value, absl::string_view name);
  // Whether the request may go over a cellular network (YES unless set). This
  // platform knows no cellular networks, so it only reaches the transport.
  bool allowsCellularAccess() const { return allows_cellular_access_; }
  void setAllowsCellularAccess(bool allowed) {
    allows_cellular_access_ = allowed;
  }

  // Every field, in the order first set.
  const std::vector<HeaderField>& allHTTPHeaderFields() const {
    return header_fields_;
  }

 private:
  std::string url_;
  std::string method_ = "GET";
  std::optional<std::string> body_;
  std::vector<HeaderField> header_fields_;
  bool allows_cellular_access_ = true;
};

}  // namespace platform

#endif  // PLATFORM_HTTP_URL_REQUEST_H_
