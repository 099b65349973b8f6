/*
 * Converts an unsigned 64-bit value to lowercase base-36 text: it collects the digits least
 * significant first in a local array, then copies them reversed into the caller's buffer.
 */
#include "strings/base36.h"

#include <cstring>

#include "strings/fatal_check.h"

namespace strings {

size_t u64tostr_base36(uint64_t value, size_t buf_size, char* buffer) {
  STRINGS_FATAL_CHECK(buf_size > 0, "Buffer size must be positive.");
  STRINGS_FATAL_CHECK(buffer != nullptr, "Output buffer must not be nullptr.");
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char reversed[16];  // 2^64 needs 13 base-36 digits.
  size_t count = 0;
  do {
    reversed[count++] = kDigits[value % 36];
    value /= 36;
  } while (value != 0);
  // The digits plus the NUL must fit in buf_size. For example, value 36 gives "10" (count 2),
  // which fits only when buf_size is at least 3.
  const bool fits = count <= buf_size - 1;
  const size_t written = fits ? count : buf_size - 1;
  for (size_t i = 0; i < written; ++i) buffer[i] = reversed[count - 1 - i];
  buffer[written] = '\0';
  return fits ? count : 0;
}

}  // namespace strings
