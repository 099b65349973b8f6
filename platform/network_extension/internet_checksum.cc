#include "platform/network_extension/internet_checksum.h"

#include <arpa/inet.h>

#include <cstring>

namespace platform {

namespace {

// The sum of `size` bytes at `in` added to `sum`, the bytes copied to `out` on
// the way when `kCopy`. 32-bit words go into a 64-bit accumulator: no carry is
// lost below 4 GiB. Two accumulators keep the additions independent.
template <bool kCopy>
uint64_t Sum(uint64_t sum, uint8_t* out, const uint8_t* in, size_t size) {
  uint64_t a = sum;
  uint64_t b = 0;
  while (size >= 16) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, in, 8);
    std::memcpy(&y, in + 8, 8);
    if constexpr (kCopy) {
      std::memcpy(out, &x, 8);
      std::memcpy(out + 8, &y, 8);
      out += 16;
    }
    a += (x & 0xffffffff) + (x >> 32);
    b += (y & 0xffffffff) + (y >> 32);
    in += 16;
    size -= 16;
  }
  if constexpr (kCopy) std::memcpy(out, in, size);
  a += b;
  if (size >= 8) {
    uint64_t x;
    std::memcpy(&x, in, 8);
    a += (x & 0xffffffff) + (x >> 32);
    in += 8;
    size -= 8;
  }
  if (size >= 4) {
    uint32_t x;
    std::memcpy(&x, in, 4);
    a += x;
    in += 4;
    size -= 4;
  }
  if (size >= 2) {
    uint16_t x;
    std::memcpy(&x, in, 2);
    a += x;
    in += 2;
    size -= 2;
  }
  if (size == 1) {
    // The odd byte is the high half of a word padded with zero, in network
    // order; laid out in memory the same way.
    const uint8_t pad[2] = {in[0], 0};
    uint16_t x;
    std::memcpy(&x, pad, 2);
    a += x;
  }
  return a;
}

}  // namespace

uint64_t ChecksumAdd(uint64_t sum, const uint8_t* bytes, size_t size) {
  return Sum<false>(sum, nullptr, bytes, size);
}

uint64_t ChecksumCopy(uint64_t sum, uint8_t* out, const uint8_t* in,
                      size_t size) {
  return Sum<true>(sum, out, in, size);
}

uint64_t ChecksumAddPseudoHeader(uint64_t sum, const uint8_t* ip_header,
                                 uint8_t protocol, size_t transport_length) {
  if (ip_header[0] >> 4 == 4) {
    sum = ChecksumAdd(sum, ip_header + 12, 8);  // source, destination
  } else {
    sum = ChecksumAdd(sum, ip_header + 8, 32);
  }
  // Zero byte and protocol, then the length; as network-order words.
  sum += htons(protocol);
  sum += htonl(static_cast<uint32_t>(transport_length));
  return sum;
}

uint16_t ChecksumFold(uint64_t sum) {
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return ntohs(static_cast<uint16_t>(sum));
}

}  // namespace platform
