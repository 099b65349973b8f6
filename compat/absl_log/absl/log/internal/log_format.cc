#include "absl/log/internal/log_format.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "absl/log/internal/globals.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

void AppendLogPrefix(absl::LogSeverity severity, absl::Time timestamp,
                     pid_t tid, absl::string_view basename, int line,
                     std::string* out) {
  const absl::TimeZone::CivilInfo civil = TimeZone().At(timestamp);
  const int64_t micros = absl::ToInt64Microseconds(civil.subsecond);
  char head[64];
  const int n = std::snprintf(
      head, sizeof(head), "%c%02d%02d %02d:%02d:%02d.%06d %7d ",
      absl::LogSeverityName(severity)[0], civil.cs.month(), civil.cs.day(),
      civil.cs.hour(), civil.cs.minute(), civil.cs.second(),
      static_cast<int>(micros), static_cast<int>(tid));
  out->append(head, static_cast<size_t>(n));
  out->append(basename.data(), basename.size());
  char tail[24];
  const int m = std::snprintf(tail, sizeof(tail), ":%d] ", line);
  out->append(tail, static_cast<size_t>(m));
}

pid_t CurrentThreadId() {
  // Not cached: a thread-local copy would go stale in the child of a fork().
  return gettid();
}

absl::string_view Basename(absl::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == absl::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
