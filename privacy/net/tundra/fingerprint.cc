/*
 * Derives a 64-bit fingerprint from public metadata, and converts 64-bit values to and from
 * eight-byte big-endian strings. The digest prefix is read little-endian while the byte strings
 * are big-endian, so the two orders differ.
 */
#include "privacy/net/tundra/fingerprint.h"

#include <openssl/digest.h>

#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace privacy::zarn {
namespace {

// Serves as both the digest prefix length and the byte-string length.
constexpr size_t kFingerprintBytes = 8;

// Zero values are written as empty text, not "0".
std::string NonZeroDecimal(int64_t value) {
  // With this, "||||5|" (nanos only) differs from "|||0|5|".
  return value == 0 ? "" : absl::StrCat(value);
}

}  // namespace

absl::Status FingerprintPublicMetadata(const PublicMetadata& metadata,
                                       uint64_t* fingerprint) {
  // The field order and the separator are fixed; a '|' inside a field is not escaped.
  const std::string joined = absl::StrJoin(
      {metadata.exit_location().country(),
       metadata.exit_location().city_geo_id(), metadata.service_type(),
       NonZeroDecimal(metadata.expiration().seconds()),
       NonZeroDecimal(metadata.expiration().nanos()),
       NonZeroDecimal(static_cast<int64_t>(metadata.debug_mode()))},
      "|");
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // The length check makes sure the loop below never reads past the digest.
  if (EVP_Digest(joined.data(), joined.size(), digest, &digest_length,
                 EVP_sha256(), nullptr) != 1 ||
      digest_length < kFingerprintBytes) {
    return absl::InternalError("EVP_Digest failed");
  }
  uint64_t value = 0;
  for (size_t i = 0; i < kFingerprintBytes; ++i) {
    // digest[0] becomes the lowest byte of the value.
    value |= static_cast<uint64_t>(digest[i]) << (8 * i);
  }
  *fingerprint = value;
  return absl::OkStatus();
}

std::string Uint64ToBytes(uint64_t value) {
  std::string bytes;
  BytesFromUint64(value, &bytes);
  return bytes;
}

void BytesFromUint64(uint64_t value, std::string* bytes) {
  // Resizing drops any earlier content past eight bytes, so a longer string ends up exactly eight
  // bytes long.
  bytes->resize(kFingerprintBytes);
  for (size_t i = 0; i < kFingerprintBytes; ++i) {
    (*bytes)[i] = static_cast<char>(value >> (8 * (kFingerprintBytes - 1 - i)));
  }
}

uint64_t BytesToUint64(absl::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < kFingerprintBytes; ++i) {
    // Bytes past the end count as zero, for example "\x01" gives 0x0100000000000000.
    const uint8_t byte = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace privacy::zarn
