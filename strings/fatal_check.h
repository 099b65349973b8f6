// Stops the process when a caller breaks a precondition of the text and status
// utilities.
//
//   STRINGS_FATAL_CHECK(buf_size > 0, "Buffer size must be positive.");
//
// logs "Check buf_size > 0 failed: Buffer size must be positive." at FATAL,
// placed at the caller's file and line, and never returns. Bad data is not a
// precondition: the utilities report it through their results and reserve this
// for caller errors.

#ifndef STRINGS_FATAL_CHECK_H_
#define STRINGS_FATAL_CHECK_H_

#include "absl/strings/string_view.h"

#define STRINGS_FATAL_CHECK(condition, message)                              \
  do {                                                                       \
    if (!(condition)) [[unlikely]] {                                         \
      ::strings::fatal_check_internal::Fail(#condition, (message), __FILE__, \
                                            __LINE__);                       \
    }                                                                        \
  } while (false)

namespace strings::fatal_check_internal {

// Logs "Check <condition> failed: <message>" at FATAL at file:line, then
// aborts.
[[noreturn]] void Fail(absl::string_view condition, absl::string_view message,
                       const char* file, int line);

}  // namespace strings::fatal_check_internal

#endif  // STRINGS_FATAL_CHECK_H_
