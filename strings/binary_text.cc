/*
 * Converts between bytes and text of "0" and "1" characters, eight per byte. Both directions share
 * one mask helper, so they read bits in the same order.
 */
#include "strings/binary_text.h"

namespace strings {
namespace {

// The mask of bit `i` (0 to 7, in text order) of a byte.
unsigned BitMask(int i, bool byte_order_msb) {
  // For example, i = 0 gives 0x80 in most-significant-first order and 0x01 otherwise.
  return byte_order_msb ? 0x80u >> i : 1u << i;
}

}  // namespace

std::string b2a_bin(absl::string_view bytes, bool byte_order_msb) {
  std::string bits;
  bits.reserve(bytes.size() * 8);
  for (char c : bytes) {
    const unsigned byte = static_cast<unsigned char>(c);
    for (int i = 0; i < 8; ++i)
      bits.push_back((byte & BitMask(i, byte_order_msb)) != 0 ? '1' : '0');
  }
  return bits;
}

std::string a2b_bin(absl::string_view bits, bool byte_order_msb) {
  // The byte count is rounded up: 9 characters give 2 bytes, and the second byte holds only the
  // mask for position 0.
  std::string bytes((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size() && bits[i] != '\0'; ++i) {
    if (bits[i] != '0')
      bytes[i / 8] = static_cast<char>(
          bytes[i / 8] | BitMask(static_cast<int>(i % 8), byte_order_msb));
  }
  return bytes;
}

}  // namespace strings
