#include "Shared/Metrics/Tallyline/Classes/TLYFarmHash.h"

#include <farmhash.h>

uint64_t TLYFarmHash::fingerprint64ForString(absl::string_view string) {
  const size_t nul = string.find('\0');
  if (nul != absl::string_view::npos) string = string.substr(0, nul);
  // The library's 64-bit fingerprint is what its namespace "util" calls
  // Fingerprint64 (its Hash64 is another function).
  return util::Fingerprint64(string.data(), string.size());
}
