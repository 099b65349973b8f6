// abseil's number conversions that its public header declares in an internal
// namespace: an unsigned parse in any base, and the fast integer writer. This
// file is the one place that names them (numbers_test.cc checks the accepted
// forms and the writer's output).

#ifndef COMPAT_ABSL_ADAPTERS_NUMBERS_H_
#define COMPAT_ABSL_ADAPTERS_NUMBERS_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace absl_adapters {

// Parses `text` as an unsigned number in `base` (2 to 36; 0 and 16 also take a
// "0x" prefix, 0 a leading "0" for octal), with surrounding ASCII white space
// allowed and one leading '+'. False on anything else or on overflow, with
// *value then holding what abseil left there (the largest value on overflow).
bool ParseUint64InBase(absl::string_view text, uint64_t* value, int base);

// Writes `value` in decimal at `buffer` (which must hold 21 bytes), followed by
// a '\0'; returns the address of the
// '\0'.
char* WriteInt64Decimal(int64_t value, char* buffer);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_NUMBERS_H_
