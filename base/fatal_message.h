// The last fatal log message, kept so that it can be printed again after a
// crash report, and the process-is-dying flag.
//
// The runtime's start-up hooks (base_startup) hand every process's first fatal
// message to KeepFatalMessage() through abseil's fatal-message hook; the
// failure-signal handler prints it again with ReprintFatalMessage().

#ifndef BASE_FATAL_MESSAGE_H_
#define BASE_FATAL_MESSAGE_H_

#include "absl/log/log_entry.h"

namespace base {

// Marks the process as dying; never undone. Async-signal-safe.
void SignalThatProcessIsDying();
bool ProcessIsDying();

namespace internal {

// Marks the process as dying and keeps the message with its prefix, at most
// 510 characters of it, ending in a newline (a message that has one keeps
// it; an empty one is kept as a single newline). Allocates nothing.
void KeepFatalMessage(const absl::LogEntry& entry);

}  // namespace internal
}  // namespace base

namespace base_logging {
namespace logging_internal {

// Writes the kept fatal message to stderr again, if there is one.
// Async-signal-safe.
void ReprintFatalMessage();

}  // namespace logging_internal
}  // namespace base_logging

#endif  // BASE_FATAL_MESSAGE_H_
