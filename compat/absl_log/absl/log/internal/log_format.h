// The prefix of a log line: "I1214 13:05:16.123456    1234 file.cc:42] ".

#ifndef ABSL_LOG_INTERNAL_LOG_FORMAT_H_
#define ABSL_LOG_INTERNAL_LOG_FORMAT_H_

#include <sys/types.h>

#include <string>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// Appends the prefix to *out: severity letter, month and day, local time with
// microseconds, the thread id right-aligned in seven columns, the file's base
// name and the line, then "] ".
void AppendLogPrefix(absl::LogSeverity severity, absl::Time timestamp,
                     pid_t tid, absl::string_view basename, int line,
                     std::string* out);

// The kernel id of the calling thread (gettid).
pid_t CurrentThreadId();

// The part of `path` after its last '/'.
absl::string_view Basename(absl::string_view path);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_LOG_FORMAT_H_
