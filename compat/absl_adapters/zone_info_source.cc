/*
 * Checks at compile time that the adapter's factory type is abseil's own.
 */
#include "compat/absl_adapters/zone_info_source.h"

#include <type_traits>

namespace absl_adapters {

static_assert(
    std::is_same_v<ZoneInfoSourceFactory,
                   absl::time_internal::cctz_extension::ZoneInfoSourceFactory>);

}  // namespace absl_adapters
