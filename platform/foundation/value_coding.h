#ifndef PLATFORM_FOUNDATION_VALUE_CODING_H_
#define PLATFORM_FOUNDATION_VALUE_CODING_H_

#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

namespace platform {

// A compact binary form of a property-list value, the byte form of archives.
// Each value is a one-byte tag followed by its contents: varint lengths and
// counts, zigzag varint integers, little-endian IEEE doubles, dates as seconds
// since the reference date (a double), dictionaries as (string key, value)
// pairs.
std::string EncodeValue(const Value& value);

// Parses bytes made by EncodeValue. The input may come from anywhere: lengths
// and counts are checked against what is left, nesting is limited, trailing
// bytes are refused; every failure is InvalidArgument.
absl::StatusOr<Value> DecodeValue(absl::string_view bytes);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_VALUE_CODING_H_
