// The fixed date form of HTTP, written without formatted output.

#ifndef STRINGS_HTTP_TIME_H_
#define STRINGS_HTTP_TIME_H_

#include <cstddef>
#include <ctime>

namespace strings {

// Room that FastTimeToBuffer needs, terminator included.
inline constexpr size_t kFastTimeBufferSize = 30;

// Writes `t` (seconds since 1970; 0 means now) in UTC as "Thu, 01 Jan 1970
// 00:00:01 GMT" into `buffer`, which holds kFastTimeBufferSize bytes; returns
// `buffer`. A time that cannot be broken down, or whose year is outside 0 to
// 9999, is written as "Invalid:" and `t` in decimal.
char* FastTimeToBuffer(time_t t, char* buffer);

}  // namespace strings

#endif  // STRINGS_HTTP_TIME_H_
