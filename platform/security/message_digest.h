#ifndef PLATFORM_SECURITY_MESSAGE_DIGEST_H_
#define PLATFORM_SECURITY_MESSAGE_DIGEST_H_

#include <array>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

inline constexpr size_t kMD5DigestLength = 16;
using MD5Digest = std::array<uint8_t, kMD5DigestLength>;

// The system's MD5 digest of `data` (RFC 1321). For names and fingerprints
// only, never for security.
MD5Digest MD5(absl::string_view data);

// The digest as 32 lower-case hexadecimal digits, byte by byte in order.
std::string MD5HexString(absl::string_view data);

}  // namespace platform

#endif  // PLATFORM_SECURITY_MESSAGE_DIGEST_H_
