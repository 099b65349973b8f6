/*
 * Keeps a copy of a fatal log line, with its prefix, in a fixed static buffer and marks the
 * process as dying, so that a signal handler can later write the line to stderr again without
 * allocating. KeepFatalMessage sets the flag and then overwrites the buffer. ReprintFatalMessage
 * prints nothing while the buffer's first byte is still zero.
 */
#include "base/fatal_message.h"

#include <atomic>
#include <cstring>

#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "compat/absl_log/log_internals_adapter.h"

namespace base {
namespace {

ABSL_CONST_INIT std::atomic<bool> process_is_dying{false};

// 510 characters of text, a newline and the terminating zero.
constexpr size_t kFatalMessageSize = 512;
constexpr size_t kMaxKeptText = kFatalMessageSize - 2;
ABSL_CONST_INIT char fatal_message[kFatalMessageSize] = {};

}  // namespace

void SignalThatProcessIsDying() {
  process_is_dying.store(true, std::memory_order_release);
}

bool ProcessIsDying() {
  return process_is_dying.load(std::memory_order_acquire);
}

namespace internal {

void KeepFatalMessage(const absl::LogEntry& entry) {
  SignalThatProcessIsDying();
  const absl::string_view text = entry.text_message_with_prefix();
  const size_t kept = text.size() < kMaxKeptText ? text.size() : kMaxKeptText;
  std::memcpy(fatal_message, text.data(), kept);
  size_t end = kept;
  // Example: a 600-character text keeps 510, with the newline at index 510 and the zero at 511,
  // the last slot. An empty text becomes a lone newline, which still makes the first byte nonzero.
  if (kept == 0 || fatal_message[kept - 1] != '\n') fatal_message[end++] = '\n';
  fatal_message[end] = '\0';
}

}  // namespace internal
}  // namespace base

namespace base_logging {
namespace logging_internal {

void ReprintFatalMessage() {
  if (base::fatal_message[0] == '\0') return;
  absl_adapters::WriteLogLineToStderr(
      absl::string_view(base::fatal_message, std::strlen(base::fatal_message)),
      absl::LogSeverity::kFatal);
}

}  // namespace logging_internal
}  // namespace base_logging
