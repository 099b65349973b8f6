#ifndef PLATFORM_FOUNDATION_USER_DEFAULTS_CODING_H_
#define PLATFORM_FOUNDATION_USER_DEFAULTS_CODING_H_

#include <cstddef>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

namespace platform {

// The byte form of one domain's defaults file: a JSON object of the values by
// key. JSON has no form of data, dates and non-finite reals: those are the
// objects {"$data": Base64}, {"$date": nanoseconds since 1970} and {"$real":
// "nan" | "inf" | "-inf"}, and a dictionary that could be mistaken for one of
// them is wrapped as {"$dict": {...}}.

// How many arrays and dictionaries one value may hold inside one another (a
// flat array counts one). Far deeper than any value a program keeps, shallow
// enough that reading and writing a value, which recurse through it, never
// run out of stack.
inline constexpr int kMaxUserDefaultsNesting = 64;

// The largest defaults file read or written: far above any real one.
inline constexpr size_t kMaxUserDefaultsFileSize = size_t{4} << 20;

// The values of a file's bytes. InvalidArgument, saying what is wrong, when the
// bytes are larger than kMaxUserDefaultsFileSize, are no JSON object, nest
// more deeply than kMaxUserDefaultsNesting, or hold anything no value is
// written as: the file is damaged.
absl::StatusOr<Value::Dictionary> DecodeUserDefaults(absl::string_view bytes);

// The bytes of a file that holds `values`. InvalidArgument when a value nests
// more deeply than kMaxUserDefaultsNesting or the bytes would be larger than
// kMaxUserDefaultsFileSize, so that nothing is written that would read back as
// damaged.
absl::StatusOr<std::string> EncodeUserDefaults(const Value::Dictionary& values);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_USER_DEFAULTS_CODING_H_
