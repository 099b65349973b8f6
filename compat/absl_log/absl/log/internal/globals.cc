// The process-wide logging settings (absl/log/globals.h) and the start-up
// state.

#include "absl/log/internal/globals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "absl/log/globals.h"
#include "absl/log/internal/vlog_config.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace {

// Severities are held as int so that each fits a std::atomic; the release stores in the setters
// pair with the acquire loads in the getters.
ABSL_CONST_INIT std::atomic<int> min_log_level{
    static_cast<int>(absl::LogSeverityAtLeast::kInfo)};
ABSL_CONST_INIT std::atomic<int> stderr_threshold{
    static_cast<int>(absl::LogSeverityAtLeast::kError)};
ABSL_CONST_INIT std::atomic<bool> initialized{false};
ABSL_CONST_INIT std::atomic<bool> symbolize_stack_trace{true};
ABSL_CONST_INIT std::atomic<int> max_frames_in_stack_trace{64};
ABSL_CONST_INIT std::atomic<bool> suppress_sigabort_trace{false};
// Null until TimeZone() first runs. It is published apart from that function's local static, so a
// reader that must not trigger the load can still see it.
ABSL_CONST_INIT std::atomic<const absl::TimeZone*> loaded_time_zone{nullptr};

}  // namespace

absl::LogSeverityAtLeast MinLogLevel() {
  return static_cast<absl::LogSeverityAtLeast>(
      min_log_level.load(std::memory_order_acquire));
}
void SetMinLogLevel(absl::LogSeverityAtLeast severity) {
  min_log_level.store(static_cast<int>(severity), std::memory_order_release);
}

// The previous level is read before the new one is stored. Scopes nested on one thread restore
// correctly only when destroyed in reverse order, and the restore overwrites any change another
// thread made in the meantime.
ScopedMinLogLevel::ScopedMinLogLevel(absl::LogSeverityAtLeast severity)
    : saved_severity_(absl::MinLogLevel()) {
  absl::SetMinLogLevel(severity);
}
ScopedMinLogLevel::~ScopedMinLogLevel() {
  absl::SetMinLogLevel(saved_severity_);
}

absl::LogSeverityAtLeast StderrThreshold() {
  return static_cast<absl::LogSeverityAtLeast>(
      stderr_threshold.load(std::memory_order_acquire));
}
void SetStderrThreshold(absl::LogSeverityAtLeast severity) {
  stderr_threshold.store(static_cast<int>(severity), std::memory_order_release);
}

ScopedStderrThreshold::ScopedStderrThreshold(absl::LogSeverityAtLeast severity)
    : saved_severity_(absl::StderrThreshold()) {
  absl::SetStderrThreshold(severity);
}
ScopedStderrThreshold::~ScopedStderrThreshold() {
  absl::SetStderrThreshold(saved_severity_);
}

// Both setters return whatever the verbose-level registry reports as the previous level.
int SetGlobalVLogLevel(int log_level) {
  return log_internal::UpdateGlobalVLogLevel(log_level);
}

int SetVLogLevel(absl::string_view module_pattern, int log_level) {
  return log_internal::PrependVModule(module_pattern, log_level);
}

namespace log_internal {

// Only this file can reach the flag, and it only ever sets it to true, so the start-up phase is
// never entered again.
bool IsInitialized() { return initialized.load(std::memory_order_acquire); }
void SetInitialized() { initialized.store(true, std::memory_order_release); }

// The static's initializer runs once even with concurrent first callers. Its release store makes
// the fully built zone visible to LoadedTimeZone().
const absl::TimeZone& TimeZone() {
  // Loaded once and never freed, so lines logged while the process exits still
  // format.
  static const absl::TimeZone* const zone = [] {
    const absl::TimeZone* loaded = new absl::TimeZone(absl::LocalTimeZone());
    loaded_time_zone.store(loaded, std::memory_order_release);
    return loaded;
  }();
  return *zone;
}

const absl::TimeZone* LoadedTimeZone() {
  return loaded_time_zone.load(std::memory_order_acquire);
}

void WriteToStderr(absl::string_view message, absl::LogSeverity) {
  // stderr is unbuffered, so nothing written through stdio waits in a buffer
  // to be overtaken by this write.
  const int saved_errno = errno;  // A signal handler must not change it.
  const char* data = message.data();
  size_t left = message.size();
  // write(2) may take only part of the message, so the loop moves past what was written until all
  // of it is out. An interrupted call is retried, and any other error abandons the rest.
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;  // Nowhere left to report it.
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  errno = saved_errno;
}

bool ShouldSymbolizeLogStackTrace() {
  return symbolize_stack_trace.load(std::memory_order_acquire);
}
void EnableSymbolizeLogStackTrace(bool on_off) {
  symbolize_stack_trace.store(on_off, std::memory_order_release);
}
int MaxFramesInLogStackTrace() {
  return max_frames_in_stack_trace.load(std::memory_order_acquire);
}
// The value is stored without a check, so readers get exactly what was set, including zero or a
// negative count.
void SetMaxFramesInLogStackTrace(int max_num_frames) {
  max_frames_in_stack_trace.store(max_num_frames, std::memory_order_release);
}

bool SuppressSigabortTrace() {
  return suppress_sigabort_trace.load(std::memory_order_acquire);
}
// The exchange hands back the old value atomically, so a caller can restore it later.
bool SetSuppressSigabortTrace(bool on_off) {
  return suppress_sigabort_trace.exchange(on_off, std::memory_order_acq_rel);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
