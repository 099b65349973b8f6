/*
 * Thin forwarders to abseil's numbers_internal parse and write functions, keeping that namespace
 * named in this file.
 */
#include "compat/absl_adapters/numbers.h"

#include "absl/strings/numbers.h"

namespace absl_adapters {

bool ParseUint64InBase(absl::string_view text, uint64_t* value, int base) {
  return absl::numbers_internal::safe_strtou64_base(text, value, base);
}

char* WriteInt64Decimal(int64_t value, char* buffer) {
  return absl::numbers_internal::FastIntToBuffer(value, buffer);
}

}  // namespace absl_adapters
