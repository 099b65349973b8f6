#ifndef PRIVACY_NET_TUNDRA_CRYPTO_OPENSSL_ERROR_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_OPENSSL_ERROR_H_

#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace privacy {
namespace tundra {
namespace crypto {

// An Internal status whose message is exactly `message`. It neither reads nor
// clears the crypto library's error queue, so it is safe on any path, including
// the per-packet ones.
absl::Status GetOpenSSLError(absl::string_view message);

// The oldest error queued on this thread as "OpenSSL error: <file>:<line>:
// <code>: <data>", taken off the queue; empty when the queue is empty. <data>
// is the error's text, when it carries one.
std::optional<std::string> GetOneOpenSSLError();

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_OPENSSL_ERROR_H_
