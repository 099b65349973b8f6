/*
 * Forwards hook installation and the signal-safe stderr write to abseil's raw_logging_internal
 * functions. It also pins the adapter's three hook types to abseil's at compile time, so the build
 * fails here if they drift.
 */
#include "compat/absl_adapters/raw_logging.h"

#include <type_traits>

namespace absl_adapters {

// The hook types above are abseil's own: a hook written against them is one
// abseil calls.
static_assert(
    std::is_same_v<RawLogFilterAndPrefixHook,
                   absl::raw_logging_internal::LogFilterAndPrefixHook>);
// An abort hook of the wrong signature fails to compile here rather than at each caller.
static_assert(
    std::is_same_v<RawLogAbortHook, absl::raw_logging_internal::AbortHook>);
static_assert(std::is_same_v<InternalLogFunction,
                             absl::raw_logging_internal::InternalLogFunction>);

void SetRawLogFilterAndPrefixHook(RawLogFilterAndPrefixHook hook) {
  absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(hook);
}

void SetRawLogAbortHook(RawLogAbortHook hook) {
  absl::raw_logging_internal::RegisterAbortHook(hook);
}

void SetInternalLogFunction(InternalLogFunction function) {
  absl::raw_logging_internal::RegisterInternalLogFunction(function);
}

// A string_view need not end in '\0', so the pointer and length are passed together.
void WriteToStderrSignalSafe(absl::string_view text) {
  absl::raw_logging_internal::AsyncSignalSafeWriteToStderr(text.data(),
                                                           text.size());
}

}  // namespace absl_adapters
