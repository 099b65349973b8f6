#ifndef PRIVACY_NET_TUNDRA_FINGERPRINT_H_
#define PRIVACY_NET_TUNDRA_FINGERPRINT_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "privacy/net/common/proto/public_metadata.pb.h"

// The eight bytes that bind a session's public metadata into its
// anonymous-token signature. The service computes the same bytes, so every
// detail here is part of the wire contract.
namespace privacy::zarn {

// SHA-256 over "country|city_geo_id|service_type|seconds|nanos|debug_mode"
// (numbers in decimal, zero values as empty text, texts byte for byte), then
// the first eight digest bytes read little-endian. Writes the result only on
// success; fails with Internal "EVP_Digest failed".
absl::Status FingerprintPublicMetadata(const PublicMetadata& metadata,
                                       uint64_t* fingerprint);

// The value as eight big-endian bytes.
std::string Uint64ToBytes(uint64_t value);
void BytesFromUint64(uint64_t value, std::string* bytes);

// The first eight bytes read big-endian. Shorter input reads as if zero-padded
// on the right, so nothing past its end is ever read.
uint64_t BytesToUint64(absl::string_view bytes);

}  // namespace privacy::zarn

#endif  // PRIVACY_NET_TUNDRA_FINGERPRINT_H_
