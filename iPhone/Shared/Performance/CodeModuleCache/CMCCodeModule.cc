/*
 * Implements the immutable code module value: construction derives the file name from the path,
 * and equality and hashing cover every stored field. It also formats a 16-byte module identifier
 * as hex text.
 */
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModule.h"

#include <functional>
#include <utility>

#include "absl/strings/str_format.h"

CMCCodeModule::CMCCodeModule(std::string filePath, int64_t baseAddress,
                             uint64_t size,
                             std::optional<std::string> identifier)
    : file_path_(std::move(filePath)),
      file_name_(file_path_.substr(file_path_.rfind('/') + 1)),
      base_address_(baseAddress),
      size_(size),
      identifier_(std::move(identifier)) {}

bool CMCCodeModule::operator==(const CMCCodeModule& other) const {
  // Identity is checked first so that comparing an object with itself skips the string compares.
  return this == &other ||
         (file_path_ == other.file_path_ &&
          base_address_ == other.base_address_ && size_ == other.size_ &&
          identifier_ == other.identifier_);
}

uint64_t CMCCodeModule::hash() const {
  const std::hash<std::string> string_hash;
  uint64_t result = string_hash(file_path_);
  // Unsigned arithmetic wraps on overflow, and a negative base is reinterpreted as its
  // two's-complement value.
  result = result * 31 + static_cast<uint64_t>(base_address_);
  result = result * 31 + size_;
  return result * 31 +
         (identifier_.has_value() ? string_hash(*identifier_) : 0);
}

std::string CMCModuleIdentifierString(const std::array<uint8_t, 16>& b) {
  const uint32_t first = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                         (uint32_t{b[2]} << 8) | b[3];
  const unsigned second = (unsigned{b[4]} << 8) | b[5];
  const unsigned third = (unsigned{b[6]} << 8) | b[7];
  // The final %x is always given 0, which appends the single character "0". Bytes 0 to 15 give
  // "000102030405060708090A0B0C0D0E0F0".
  return absl::StrFormat("%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%x",
                         first, second, third, b[8], b[9], b[10], b[11], b[12],
                         b[13], b[14], b[15], 0);
}
