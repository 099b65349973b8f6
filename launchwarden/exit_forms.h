#ifndef LAUNCHWARDEN_EXIT_FORMS_H_
#define LAUNCHWARDEN_EXIT_FORMS_H_

#include <string>

#include "platform/security/os_status.h"

// How the launcher ends at a failure: one line on standard error that begins
// with the program's name and ": ", and an exit status from the sysexits set.
// Each call ends the process.

namespace launchwarden {

// The name every line begins with. Fixed rather than taken from the argument
// vector, which the launcher never reads.
inline constexpr char kProgramName[] = "launchwarden";

// The message only.
[[noreturn]] void ExitPlain(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The message, ": " and the text of errno as it was when called.
[[noreturn]] void ExitSystemError(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The message, ": " and the text of `error`, the error number the failing
// call returned.
[[noreturn]] void ExitCode(int status, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The message, ": " and the status text of `code` (copy_status_text).
[[noreturn]] void exit_with_status(int status, platform::OSStatus code,
                                   const char* message);

// The security services' message for `code`, or "unknown error <code>" when
// they have none.
std::string copy_status_text(platform::OSStatus code);

}  // namespace launchwarden

#endif  // LAUNCHWARDEN_EXIT_FORMS_H_
