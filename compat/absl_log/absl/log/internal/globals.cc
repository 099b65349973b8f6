// The process-wide logging settings (absl/log/globals.h) and the start-up
// state.

#include "absl/log/internal/globals.h"

#include <atomic>
#include <cstdio>

#include "absl/log/globals.h"
#include "absl/log/internal/vlog_config.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace {

ABSL_CONST_INIT std::atomic<int> min_log_level{
    static_cast<int>(absl::LogSeverityAtLeast::kInfo)};
ABSL_CONST_INIT std::atomic<int> stderr_threshold{
    static_cast<int>(absl::LogSeverityAtLeast::kError)};
ABSL_CONST_INIT std::atomic<bool> initialized{false};

}  // namespace

absl::LogSeverityAtLeast MinLogLevel() {
  return static_cast<absl::LogSeverityAtLeast>(
      min_log_level.load(std::memory_order_acquire));
}
void SetMinLogLevel(absl::LogSeverityAtLeast severity) {
  min_log_level.store(static_cast<int>(severity), std::memory_order_release);
}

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

int SetGlobalVLogLevel(int log_level) {
  return log_internal::UpdateGlobalVLogLevel(log_level);
}

int SetVLogLevel(absl::string_view module_pattern, int log_level) {
  return log_internal::PrependVModule(module_pattern, log_level);
}

namespace log_internal {

bool IsInitialized() { return initialized.load(std::memory_order_acquire); }
void SetInitialized() { initialized.store(true, std::memory_order_release); }

const absl::TimeZone& TimeZone() {
  // Loaded once and never freed, so lines logged while the process exits still
  // format.
  static const absl::TimeZone* const zone =
      new absl::TimeZone(absl::LocalTimeZone());
  return *zone;
}

void WriteToStderr(absl::string_view message, absl::LogSeverity) {
  if (message.empty()) return;
  // stderr is unbuffered and fwrite holds its lock for the whole call: one line
  // is never split by another thread's.
  std::fwrite(message.data(), message.size(), 1, stderr);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
