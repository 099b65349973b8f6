// Process-wide logging settings: minimum log level, stderr threshold and
// verbose-logging levels.
//
// All of them may be read and changed from any thread at any time.

#ifndef ABSL_LOG_GLOBALS_H_
#define ABSL_LOG_GLOBALS_H_

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// Messages below the minimum log level are dropped: no sink and not stderr sees
// them. A FATAL message below it still ends the process. Default: kInfo
// (everything is logged).
absl::LogSeverityAtLeast MinLogLevel();
void SetMinLogLevel(absl::LogSeverityAtLeast severity);

// Sets the minimum log level for the lifetime of the object, then restores the
// previous one.
class ScopedMinLogLevel final {
 public:
  explicit ScopedMinLogLevel(absl::LogSeverityAtLeast severity);
  ScopedMinLogLevel(const ScopedMinLogLevel&) = delete;
  ScopedMinLogLevel& operator=(const ScopedMinLogLevel&) = delete;
  ~ScopedMinLogLevel();

 private:
  absl::LogSeverityAtLeast saved_severity_;
};

// Once absl::InitializeLog() has run, messages at or above the stderr threshold
// are also written to stderr (before it, every message is). Default: kError.
absl::LogSeverityAtLeast StderrThreshold();
void SetStderrThreshold(absl::LogSeverityAtLeast severity);
inline void SetStderrThreshold(absl::LogSeverity severity) {
  absl::SetStderrThreshold(static_cast<absl::LogSeverityAtLeast>(severity));
}

// Sets the stderr threshold for the lifetime of the object, then restores the
// previous one.
class ScopedStderrThreshold final {
 public:
  explicit ScopedStderrThreshold(absl::LogSeverityAtLeast severity);
  ScopedStderrThreshold(const ScopedStderrThreshold&) = delete;
  ScopedStderrThreshold& operator=(const ScopedStderrThreshold&) = delete;
  ~ScopedStderrThreshold();

 private:
  absl::LogSeverityAtLeast saved_severity_;
};

// Sets the verbose-logging level of every source file without a per-module
// level (VLOG(n) logs when n <= level; default 0). Returns the previous global
// level.
int SetGlobalVLogLevel(int log_level);

// Sets the verbose-logging level of the source files matching `module_pattern`,
// which takes precedence over every pattern set before it. The pattern is a
// glob ('*' and '?') matched against the file's base name without extension and
// "-inl" suffix ("engine" matches ".../engine.cc"), or, when it contains a '/',
// against the whole path without extension. Returns the level the pattern had
// before, or the global level if it had none.
int SetVLogLevel(absl::string_view module_pattern, int log_level);

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_GLOBALS_H_
