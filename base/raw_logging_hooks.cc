/*
 * Connects abseil's raw logging and its internal log calls to the program's logging. For each raw
 * message, the filter-and-prefix hook decides whether it is written and, if so, writes the
 * standard prefix. The abort hook writes a stack trace before aborting. The internal-log hook
 * turns abseil's own messages into ordinary log messages after clamping their severity.
 * InstallRawLogHooks registers the two raw hooks through the absl_adapters layer.
 */
#include "base/raw_logging_hooks.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "absl/base/call_once.h"
#include "absl/log/globals.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "base/examine_stack.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_log/log_internals_adapter.h"

namespace {

// The part after the last '/' or '\'.
const char* RawBasename(const char* file) {
  // A null file gives an empty name, so the prefix ends in " :42] RAW: ".
  if (file == nullptr) return "";
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    // Both separators count: "dir/x\c.cc" and "C:\dir\b.cc" give "c.cc" and "b.cc", and a name
    // with no separator is returned whole.
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

void InstallRawLogHooks() {
  static absl::once_flag once;
  // call_once makes repeated or concurrent calls register the hooks just once.
  absl::call_once(once, [] {
    absl_adapters::SetRawLogFilterAndPrefixHook(RawLogFilterAndPrefixHook);
    absl_adapters::SetRawLogAbortHook(RawLogAbortHook);
  });
}

bool RawLogFilterAndPrefixHook(absl::LogSeverity severity, const char* file,
                               int line, char** buf, int* buf_size) {
  // This drop applies only after logging is initialised; before that, INFO and WARNING pass this
  // test. ERROR and FATAL pass it at any threshold.
  if (severity < absl::StderrThreshold() &&
      (severity == absl::LogSeverity::kInfo ||
       severity == absl::LogSeverity::kWarning) &&
      absl_adapters::LoggingIsInitialized()) {
    return false;
  }
  // The minimum log level drops a message whether or not logging is initialised.
  if (severity < absl::MinLogLevel()) return false;

  timespec now;
  const absl::Time time = clock_gettime(CLOCK_REALTIME, &now) == 0
                              ? absl::TimeFromTimespec(now)
                              : absl::UnixEpoch();
  // With no room in the buffer the message is still written, only without a prefix.
  if (*buf_size <= 0) return true;
  // One byte stays free for the terminating zero: abseil measures the finished
  // line with strlen().
  absl::Span<char> room(*buf, static_cast<size_t>(*buf_size) - 1);
  // The count written moves *buf forward and reduces *buf_size. For example, a 10-byte buffer gets
  // 9 prefix bytes and ends with *buf_size at 1, and that last byte takes the zero.
  const size_t written = absl_adapters::FormatRawLogPrefix(
      severity, time, gettid(), RawBasename(file), line, room);
  *buf += written;
  *buf_size -= static_cast<int>(written);
  **buf = '\0';
  return true;
}

void RawLogAbortHook(const char*, int, const char*, const char*, const char*) {
  base::DumpStackTrace(1, base::DebugWriteToStderr, nullptr);
  // The trace is written first because std::abort does not return.
  absl_adapters::SetSuppressSigabortTrace(true);
  std::abort();
}

void AbseilInternalLogHook(absl::LogSeverity severity, const char* file,
                           int line, const std::string& message) {
  // Out-of-range values are clamped. A severity of -2 becomes INFO. A value of 7 becomes ERROR
  // rather than FATAL, so an out-of-range severity never ends the process.
  int level = static_cast<int>(severity);
  if (level < static_cast<int>(absl::LogSeverity::kInfo)) {
    level = static_cast<int>(absl::LogSeverity::kInfo);
  } else if (level > static_cast<int>(absl::LogSeverity::kFatal)) {
    level = static_cast<int>(absl::LogSeverity::kError);
  }
  // A FATAL message ends the process in the message's destructor.
  absl_adapters::LogMessage(file, line, static_cast<absl::LogSeverity>(level))
      << message;
}
