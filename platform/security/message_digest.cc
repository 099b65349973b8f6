/*
 * Hashes with the OpenSSL one-shot MD5 into a 16-byte array; MD5HexString hex-encodes that array
 * through absl::BytesToHexString.
 */
#include "platform/security/message_digest.h"

#include <openssl/md5.h>

#include "absl/strings/escaping.h"

namespace platform {

MD5Digest MD5(absl::string_view data) {
  MD5Digest digest{};
  ::MD5(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
        digest.data());
  return digest;
}

std::string MD5HexString(absl::string_view data) {
  const MD5Digest digest = MD5(data);
  return absl::BytesToHexString(absl::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace platform
