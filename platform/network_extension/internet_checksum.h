#ifndef PLATFORM_NETWORK_EXTENSION_INTERNET_CHECKSUM_H_
#define PLATFORM_NETWORK_EXTENSION_INTERNET_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// The Internet checksum (RFC 1071) in pieces: sums are kept unfolded in the
// host's byte order, which the one's-complement sum allows, and folded once at
// the end. Pieces must start at even offsets of what they cover; only the last
// may have an odd length.

// Adds `size` bytes at `bytes` to `sum`.
uint64_t ChecksumAdd(uint64_t sum, const uint8_t* bytes, size_t size);

// Copies `size` bytes from `in` to `out` (not overlapping) and adds them to
// `sum`, in one pass over the bytes.
uint64_t ChecksumCopy(uint64_t sum, uint8_t* out, const uint8_t* in,
                      size_t size);

// Adds the pseudo-header of a transport segment of `transport_length` bytes
// and protocol `protocol` carried in the IP packet whose header starts at
// `ip_header` (its version nibble says IPv4 or IPv6).
uint64_t ChecksumAddPseudoHeader(uint64_t sum, const uint8_t* ip_header,
                                 uint8_t protocol, size_t transport_length);

// The sum folded to 16 bits, as a number (not complemented).
uint16_t ChecksumFold(uint64_t sum);

// The value a checksum field holds for data summing to `sum`.
inline uint16_t ChecksumField(uint64_t sum) {
  return static_cast<uint16_t>(~ChecksumFold(sum));
}

// Stores and loads 16-bit fields in network byte order.
inline void StoreBigEndian16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}
inline uint16_t LoadBigEndian16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] << 8 | in[1]);
}
inline uint32_t LoadBigEndian32(const uint8_t* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 |
         in[3];
}
inline void StoreBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_INTERNET_CHECKSUM_H_
