// The prefix of a log line: "I1214 13:05:16.123456    1234 file.cc:42] ".

#ifndef ABSL_LOG_INTERNAL_LOG_FORMAT_H_
#define ABSL_LOG_INTERNAL_LOG_FORMAT_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "absl/types/span.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// The kernel id of a thread.
using Tid = pid_t;

// kRaw marks lines of raw (async-signal-safe) logging: "RAW: " follows "] ".
enum class PrefixFormat { kNotRaw, kRaw };

// Writes the prefix to the front of `buf` and advances `buf` past it; a buffer
// that is too small gets as much as fits. Returns the number of bytes written.
// Severity letter, month and day, time with microseconds, the thread id
// right-aligned in seven columns, `basename` and `line`, then "] ". The time is
// local once TimeZone() has loaded the zone and UTC before that: this function
// allocates nothing and takes no lock, so raw logging may call it in a signal
// handler.
size_t FormatLogPrefix(absl::LogSeverity severity, absl::Time timestamp,
                       Tid tid, absl::string_view basename, int line,
                       PrefixFormat format, absl::Span<char>& buf);

// Appends the prefix (not raw, in local time) to *out.
void AppendLogPrefix(absl::LogSeverity severity, absl::Time timestamp, Tid tid,
                     absl::string_view basename, int line, std::string* out);

// The kernel id of the calling thread (gettid).
Tid CurrentThreadId();

// The part of `path` after its last '/'.
absl::string_view Basename(absl::string_view path);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_LOG_FORMAT_H_
