/*
 * Asserts at compile time that abseil's loads return exactly uint32_t and uint64_t, as the
 * adapters' return types assume.
 */
#include "compat/absl_adapters/endian.h"

#include <type_traits>

namespace absl_adapters {

static_assert(
    std::is_same_v<decltype(absl::little_endian::Load32(nullptr)), uint32_t>);
static_assert(
    std::is_same_v<decltype(absl::little_endian::Load64(nullptr)), uint64_t>);

}  // namespace absl_adapters
