#ifndef PLATFORM_HTTP_GZIP_DATA_H_
#define PLATFORM_HTTP_GZIP_DATA_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// Errors of the gzip helpers; the code is zlib's return code.
inline constexpr absl::string_view kGzipErrorDomain = "platform.gzip";

// The gzip format (RFC 1952: zlib's deflate with the gzip wrapper) of `data`
// at zlib's default level, as request bodies sent with "Content-Encoding:
// gzip" need. None, with an error in `error` when given, when zlib fails.
std::optional<std::string> GzippedData(absl::string_view data,
                                       ErrorPtr* error = nullptr);

// The bytes of one or more gzip members; none for anything else, truncated
// input included.
std::optional<std::string> GunzippedData(absl::string_view data,
                                         ErrorPtr* error = nullptr);

}  // namespace platform

#endif  // PLATFORM_HTTP_GZIP_DATA_H_
