// Lenient parsers that read the number at the start of a text and fall back to
// a default.
//
// Leading white space and a sign are allowed and whatever follows the number is
// ignored, as with the strtol family; the parsers follow the C locale whatever
// the process locale is. When no digit is read, the default is returned.

#ifndef STRINGS_LEADING_VALUE_H_
#define STRINGS_LEADING_VALUE_H_

#include <cstdint>

#include "absl/strings/string_view.h"

namespace strings {

// Base 0 (decimal, "0x" hex, leading-0 octal), clamped to the signed 32-bit
// range.
int32_t ParseLeadingInt32Value(absl::string_view text, int32_t deflt);
// Base 10, clamped to the signed 32-bit range.
int32_t ParseLeadingDec32Value(absl::string_view text, int32_t deflt);
// Base 0. A magnitude of 2^32 or more gives 4294967295; otherwise the low 32
// bits, so "-1" gives 4294967295.
uint32_t ParseLeadingUInt32Value(absl::string_view text, uint32_t deflt);
// Base 10, otherwise as ParseLeadingUInt32Value.
uint32_t ParseLeadingUDec32Value(absl::string_view text, uint32_t deflt);
// Base 0 and base 10, saturating at the signed 64-bit limits.
int64_t ParseLeadingInt64Value(absl::string_view text, int64_t deflt);
int64_t ParseLeadingDec64Value(absl::string_view text, int64_t deflt);
// Base 0, base 16 (an optional "0x") and base 10 with strtoull's rules:
// saturation at 2^64 - 1, and a leading
// "-" negating the value modulo 2^64.
uint64_t ParseLeadingUInt64Value(absl::string_view text, uint64_t deflt);
uint64_t ParseLeadingHex64Value(absl::string_view text, uint64_t deflt);
uint64_t ParseLeadingUDec64Value(absl::string_view text, uint64_t deflt);

// strtod of the NUL-terminated `text`; the default when nothing is read or the
// value is out of range.
double ParseLeadingDoubleValue(const char* text, double deflt);

// Skips leading white space and reads the following run of ASCII letters and
// digits: "0", "n", "no" and "false" give false, "1", "y", "yes" and "true"
// give true (ignoring case); any other word gives the default.
bool ParseLeadingBoolValue(absl::string_view text, bool deflt);

}  // namespace strings

#endif  // STRINGS_LEADING_VALUE_H_
