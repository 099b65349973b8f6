// Unsigned numbers in base 36.

#ifndef STRINGS_BASE36_H_
#define STRINGS_BASE36_H_

#include <cstddef>
#include <cstdint>

namespace strings {

// Writes the base-36 digits of `value` ("0" to "9" then "a" to "z") and a NUL
// at the start of `buffer`, which holds `buf_size` bytes; returns the number of
// digits. When they do not fit, returns 0 and the buffer holds as many of the
// leading digits as fit, terminated. A `buf_size` of 0 or a null `buffer` is a
// caller error that stops the process.
size_t u64tostr_base36(uint64_t value, size_t buf_size, char* buffer);

}  // namespace strings

#endif  // STRINGS_BASE36_H_
