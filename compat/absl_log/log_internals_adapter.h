// What the process runtime and the status builder use of the logging module's
// internals: whether logging was initialised, the async-signal-safe write to
// standard error, the stack-trace settings of FATAL messages, the raw prefix, a
// log message assembled at run time, and a verbose-logging site keyed by a file
// name chosen at run time.
//
// These are internal names of upstream abseil's logging module, which this
// folder stands in for; code outside the module reaches them only through this
// file, so that the day the distribution ships the module, a change of its
// internals is met here (log_internals_adapter_test.cc checks each of them).

#ifndef COMPAT_ABSL_LOG_LOG_INTERNALS_ADAPTER_H_
#define COMPAT_ABSL_LOG_LOG_INTERNALS_ADAPTER_H_

#include <sys/types.h>

#include <cstddef>

#include "absl/base/log_severity.h"
#include "absl/log/internal/log_message.h"
#include "absl/log/internal/vlog_config.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "absl/types/span.h"

namespace absl_adapters {

// Whether absl::InitializeLog() has run.
bool LoggingIsInitialized();

// Writes a finished log line to standard error as the module does for
// `severity`, async-signal-safely.
void WriteLogLineToStderr(absl::string_view line, absl::LogSeverity severity);

// Whether the next SIGABRT should skip printing a stack trace (one was printed
// already); returns the old setting.
bool SetSuppressSigabortTrace(bool suppress);
// The stack trace a FATAL message carries: symbolized or bare addresses, and at
// most how many frames.
void EnableSymbolizeLogStackTrace(bool symbolize);
void SetMaxFramesInLogStackTrace(int max_frames);

// Writes the prefix of a raw-log line ("I0102 03:04:05.678901    1234
// file.cc:42] RAW: ") into `buffer`, as much as fits; returns the number of
// bytes written.
size_t FormatRawLogPrefix(absl::LogSeverity severity, absl::Time time,
                          pid_t thread_id, absl::string_view file_base,
                          int line, absl::Span<char> buffer);

// A log message assembled by the caller: LogMessage(file, line, severity) <<
// text, with AtLocation(), ToSinkAlso(), ToSinkOnly() and WithVerbosity()
// chosen at run time. It is sent when destroyed; a FATAL one then ends the
// process. LOG(...) is the same object behind a macro.
using LogMessage = absl::log_internal::LogMessage;

// The verbose-logging level of a file, cached like a VLOG's: IsEnabled(level)
// says whether VLOG(level) in `file` logs. A site registers itself on first use
// and must live as long as the process.
using VLogSite = absl::log_internal::VLogSite;

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_LOG_LOG_INTERNALS_ADAPTER_H_
