// abseil's raw logging: the allocation-free, lock-free log path for code that
// may run in a signal handler, inside the memory allocator or before the
// logging module is up. Callers write ABSL_RAW_LOG(severity, format, ...),
// ABSL_RAW_CHECK(condition, message) and ABSL_INTERNAL_LOG(severity, message)
// as abseil's own code does, and install the process's hooks through the
// functions below.
//
// abseil keeps this facility in an internal header; this file is the one place
// that includes it, so that a change of abseil's raw-log interface is met here
// (raw_logging_test.cc pins the hook types and the line format).

#ifndef COMPAT_ABSL_ADAPTERS_RAW_LOGGING_H_
#define COMPAT_ABSL_ADAPTERS_RAW_LOGGING_H_

#include <cstddef>
#include <string>

#include "absl/base/internal/raw_logging.h"  // IWYU pragma: export
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"

namespace absl_adapters {

// Decides whether a raw-log line is written, and may write a prefix into the
// line's buffer: it advances *buf and lowers *buf_size by what it wrote. It
// runs where the line is logged, so it must neither allocate nor lock.
using RawLogFilterAndPrefixHook = bool (*)(absl::LogSeverity severity,
                                           const char* file, int line,
                                           char** buf, int* buf_size);

// Called for a FATAL raw-log line, after the line was written; the process
// aborts if it returns. The line lies between buf_start and buf_end, its text
// starting at prefix_end.
using RawLogAbortHook = void (*)(const char* file, int line,
                                 const char* buf_start, const char* prefix_end,
                                 const char* buf_end);

// Where ABSL_INTERNAL_LOG (abseil's own diagnostics) sends its lines.
using InternalLogFunction = void (*)(absl::LogSeverity severity,
                                     const char* file, int line,
                                     const std::string& message);

// Each hook can be installed once per process: a second, different one is
// refused by abseil. Async-signal-safe.
void SetRawLogFilterAndPrefixHook(RawLogFilterAndPrefixHook hook);
void SetRawLogAbortHook(RawLogAbortHook hook);
void SetInternalLogFunction(InternalLogFunction function);

// Writes `text` to standard error with one write(2) call, retried on EINTR:
// async-signal-safe, no allocation.
void WriteToStderrSignalSafe(absl::string_view text);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_RAW_LOGGING_H_
