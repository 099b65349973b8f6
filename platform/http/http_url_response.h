#ifndef PLATFORM_HTTP_HTTP_URL_RESPONSE_H_
#define PLATFORM_HTTP_HTTP_URL_RESPONSE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// The head of an HTTP reply: its status code and header fields. Field names
// compare without regard to case, as HTTP defines them.
class HttpUrlResponse {
 public:
  using HeaderField = std::pair<std::string, std::string>;

  HttpUrlResponse(std::string url, int status_code,
                  std::vector<HeaderField> header_fields)
      : url_(std::move(url)),
        status_code_(status_code),
        header_fields_(std::move(header_fields)) {}

  // The URL the request went to.
  const std::string& url() const { return url_; }
  int status_code() const { return status_code_; }
  // Every field in arrival order, names as the server wrote them.
  const std::vector<HeaderField>& header_fields() const {
    return header_fields_;
  }

  // The value of the field `name` (any case); several fields of that name are
  // joined with ", ". Nothing when the reply has no such field.
  std::optional<std::string> ValueForHeaderField(absl::string_view name) const;

 private:
  std::string url_;
  int status_code_;
  std::vector<HeaderField> header_fields_;
};

}  // namespace platform

#endif  // PLATFORM_HTTP_HTTP_URL_RESPONSE_H_
