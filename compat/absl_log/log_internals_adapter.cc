/*
 * Checks at compile time that the abseil internals this adapter re-exports still have the shape
 * its callers use, then forwards each function to the log_internal call behind it. The
 * static_asserts break the build if LogMessage stops taking (file, line, severity), if
 * AtLocation() or WithVerbosity() stop returning LogMessage&, or if VLogSite's constructor or
 * IsEnabled() change. The functions keep no state of their own: each is a one-line pass-through,
 * so any setting they change lives in the logging module.
 */
#include "compat/absl_log/log_internals_adapter.h"

#include <type_traits>

#include "absl/log/internal/globals.h"
#include "absl/log/internal/log_format.h"

namespace absl_adapters {

// The message and site operations callers use.
static_assert(
    std::is_constructible_v<LogMessage, const char*, int, absl::LogSeverity>);
// Returning LogMessage& is what lets a caller chain AtLocation() and WithVerbosity() on one
// temporary and then stream into it.
static_assert(std::is_same_v<decltype(std::declval<LogMessage&>().AtLocation(
                                 absl::string_view(), 0)),
                             LogMessage&>);
static_assert(
    std::is_same_v<decltype(std::declval<LogMessage&>().WithVerbosity(0)),
                   LogMessage&>);
static_assert(std::is_constructible_v<VLogSite, const char*>);
static_assert(
    std::is_same_v<decltype(std::declval<VLogSite&>().IsEnabled(0)), bool>);

bool LoggingIsInitialized() { return absl::log_internal::IsInitialized(); }

void WriteLogLineToStderr(absl::string_view line, absl::LogSeverity severity) {
  absl::log_internal::WriteToStderr(line, severity);
}

// The previous value is passed back unchanged, so a caller can restore it later.
bool SetSuppressSigabortTrace(bool suppress) {
  return absl::log_internal::SetSuppressSigabortTrace(suppress);
}

void EnableSymbolizeLogStackTrace(bool symbolize) {
  absl::log_internal::EnableSymbolizeLogStackTrace(symbolize);
}

void SetMaxFramesInLogStackTrace(int max_frames) {
  absl::log_internal::SetMaxFramesInLogStackTrace(max_frames);
}

size_t FormatRawLogPrefix(absl::LogSeverity severity, absl::Time time,
                          pid_t thread_id, absl::string_view file_base,
                          int line, absl::Span<char> buffer) {
  // kRaw selects the raw-log form of the prefix, the one that ends in "RAW: ".
  return absl::log_internal::FormatLogPrefix(
      severity, time, thread_id, file_base, line,
      absl::log_internal::PrefixFormat::kRaw, buffer);
}

}  // namespace absl_adapters
