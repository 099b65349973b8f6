// abseil's cord tuning and the sizes that decide when a cord copies bytes
// rather than sharing its nodes: the sampling interval of cord profiles, the
// ring-buffer and shallow-subcord switches, the most bytes a cord keeps inline
// and the most it copies on append. abseil keeps them in internal headers; this
// file is the one place that names them (cord_internals_test.cc checks the
// sizes against what a cord does).

#ifndef COMPAT_ABSL_ADAPTERS_CORD_INTERNALS_H_
#define COMPAT_ABSL_ADAPTERS_CORD_INTERNALS_H_

#include <cstddef>
#include <cstdint>

#include "absl/strings/internal/cord_internal.h"

namespace absl_adapters {

// A cord of at most this many bytes keeps them inline, in the cord object
// itself.
inline constexpr size_t kCordMaxInlineBytes = absl::cord_internal::kMaxInline;
// Appending at most this many bytes copies them into the cord's last node; a
// longer range is shared.
inline constexpr size_t kCordMaxBytesToCopy =
    absl::cord_internal::kMaxBytesToCopy;

// Sample one cord in `interval` for cord profiles (0: none).
void SetCordzMeanInterval(int32_t interval);
void EnableCordRingBuffer(bool enable);
void EnableShallowSubcords(bool enable);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_CORD_INTERNALS_H_
