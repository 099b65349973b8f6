#include "util/hash/case_hash.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"

size_t StringPieceCaseHash::operator()(absl::string_view text) const {
  // The address of a private object differs between runs (address-space layout
  // randomisation), so stored values or orderings that depend on them fail
  // early instead of one day.
  static const char kSalt = 0;
  const std::string lower = absl::AsciiStrToLower(text);
  return std::hash<std::string_view>()(lower) ^
         reinterpret_cast<uintptr_t>(&kSalt);
}
