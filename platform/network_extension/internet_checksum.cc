#include "platform/network_extension/internet_checksum.h"

#include <arpa/inet.h>

#include <cstring>

namespace platform {

uint64_t ChecksumAdd(uint64_t sum, const uint8_t* bytes, size_t size) {
  // 32-bit words into a 64-bit accumulator: no carry is lost below 4 GiB. Two
  // accumulators keep the additions independent.
  uint64_t a = sum;
  uint64_t b = 0;
  while (size >= 16) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, bytes, 8);
    std::memcpy(&y, bytes + 8, 8);
    a += (x & 0xffffffff) + (x >> 32);
    b += (y & 0xffffffff) + (y >> 32);
    bytes += 16;
    size -= 16;
  }
  a += b;
  if (size >= 8) {
    uint64_t x;
    std::memcpy(&x, bytes, 8);
    a += (x & 0xffffffff) + (x >> 32);
    bytes += 8;
    size -= 8;
  }
  if (size >= 4) {
    uint32_t x;
    std::memcpy(&x, bytes, 4);
    a += x;
    bytes += 4;
    size -= 4;
  }
  if (size >= 2) {
    uint16_t x;
    std::memcpy(&x, bytes, 2);
    a += x;
    bytes += 2;
    size -= 2;
  }
  if (size == 1) {
    // The odd byte is the high half of a word padded with zero, in network
    // order; laid out in memory the same way.
    const uint8_t pad[2] = {bytes[0], 0};
    uint16_t x;
    std::memcpy(&x, pad, 2);
    a += x;
  }
  return a;
}

uint64_t ChecksumCopy(uint64_t sum, uint8_t* out, const uint8_t* in,
                      size_t size) {
  uint64_t a = sum;
  uint64_t b = 0;
  while (size >= 16) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, in, 8);
    std::memcpy(&y, in + 8, 8);
    std::memcpy(out, &x, 8);
    std::memcpy(out + 8, &y, 8);
    a += (x & 0xffffffff) + (x >> 32);
    b += (y & 0xffffffff) + (y >> 32);
    in += 16;
    out += 16;
    size -= 16;
  }
  std::memcpy(out, in, size);
  return ChecksumAdd(a + b, in, size);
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
