/*
 * GetOpenSSLError wraps a message as an Internal status. GetOneOpenSSLError pops the oldest queued
 * error and formats its file, line, code text and data.
 */
#include "privacy/net/tundra/crypto/openssl_error.h"

#include <cstdint>

#include "absl/strings/substitute.h"
#include "openssl/err.h"

namespace privacy {
namespace tundra {
namespace crypto {

absl::Status GetOpenSSLError(absl::string_view message) {
  return absl::InternalError(message);
}

std::optional<std::string> GetOneOpenSSLError() {
  const char* file = nullptr;
  int line = 0;
  const char* data = nullptr;
  int flags = 0;
  const uint32_t code = ERR_get_error_line_data(&file, &line, &data, &flags);
  if (code == 0) return std::nullopt;
  // ERR_error_string_n truncates to fit the 1024-byte buffer and NUL-terminates it.
  char formatted[1024];
  ERR_error_string_n(code, formatted, sizeof(formatted));
  // data is used only when flagged as a string; otherwise an empty text is printed.
  const char* text =
      (flags & ERR_FLAG_STRING) != 0 && data != nullptr ? data : "";
  return absl::Substitute("OpenSSL error: $0:$1: $2: $3",
                          file != nullptr ? file : "", line, formatted, text);
}

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
