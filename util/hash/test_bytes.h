// Test input shared by the hash tests.

#ifndef UTIL_HASH_TEST_BYTES_H_
#define UTIL_HASH_TEST_BYTES_H_

#include <string>

namespace util_hash_testing {

// Bytes (7 * i + 3) mod 256: every value, no repeating word within 256 bytes.
inline std::string PatternBytes(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((7 * i + 3) % 256);
  return bytes;
}

}  // namespace util_hash_testing

#endif  // UTIL_HASH_TEST_BYTES_H_
