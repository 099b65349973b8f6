// Hooks that tie abseil's raw (async-signal-safe) logging and its internal log
// calls to the program's logging.

#ifndef BASE_RAW_LOGGING_HOOKS_H_
#define BASE_RAW_LOGGING_HOOKS_H_

#include <string>

#include "absl/base/log_severity.h"

// Installs RawLogFilterAndPrefixHook and RawLogAbortHook as abseil's raw-log
// hooks, once per process; later calls do nothing. The runtime's start-up hooks
// call it while the program starts, and the process start again.
void InstallRawLogHooks();

// Decides whether a raw message is written and writes the standard log prefix,
// marked "RAW: ", at *buf (advancing it and reducing *buf_size). Drops INFO and
// WARNING below abseil's stderr threshold once logging is initialised, and
// anything below the minimum log level. The time is the realtime clock's (the
// Unix epoch when it cannot be read); the file is named by the part after its
// last '/' or '\'. Allocates nothing and takes no lock.
bool RawLogFilterAndPrefixHook(absl::LogSeverity severity, const char* file,
                               int line, char** buf, int* buf_size);

// Ends the process after a raw FATAL message: writes the stack trace to stderr,
// tells abseil's logging that the coming SIGABRT needs no second trace, and
// aborts. Async-signal-safe.
[[noreturn]] void RawLogAbortHook(const char* file, int line,
                                  const char* buf_start, const char* prefix_end,
                                  const char* buf_end);

// abseil's internal-log function: the message becomes an ordinary log message
// at `severity` (below INFO read as INFO, above FATAL as ERROR) from `file` and
// `line`; a FATAL one ends the process as LOG(FATAL) does.
void AbseilInternalLogHook(absl::LogSeverity severity, const char* file,
                           int line, const std::string& message);

#endif  // BASE_RAW_LOGGING_HOOKS_H_
