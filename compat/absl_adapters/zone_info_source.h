// The time library's hook for time-zone data: the interface of a source of one
// zone's TZif bytes, and the factory that every zone load asks first, with the
// library's own file reader as its fallback. abseil keeps them in an internal
// header; this file is the one place that includes it (zone_info_source_test.cc
// installs a factory and loads a zone through it).
//
// A program installs its factory with
// ABSL_ADAPTERS_DEFINE_ZONE_INFO_SOURCE_FACTORY(factory) in one file linked
// whole into it: the definition replaces the library's own weak one.

#ifndef COMPAT_ABSL_ADAPTERS_ZONE_INFO_SOURCE_H_
#define COMPAT_ABSL_ADAPTERS_ZONE_INFO_SOURCE_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/base/config.h"
#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace absl_adapters {

// A source of one zone's bytes: Read copies up to `size` bytes and returns how
// many (0 at the end), Skip moves on by `offset` bytes (0 on success), Version
// names the data's release ("" for none).
using ZoneInfoSource = absl::time_internal::cctz::ZoneInfoSource;
using ZoneInfoSourceFallback =
    std::function<std::unique_ptr<ZoneInfoSource>(const std::string& name)>;
// The source of zone `name`, or null; `fallback` reads the system's zone files.
using ZoneInfoSourceFactory = std::unique_ptr<ZoneInfoSource> (*)(
    const std::string& name, const ZoneInfoSourceFallback& fallback);

}  // namespace absl_adapters

#define ABSL_ADAPTERS_DEFINE_ZONE_INFO_SOURCE_FACTORY(factory)      \
  namespace absl {                                                  \
  ABSL_NAMESPACE_BEGIN                                              \
  namespace time_internal {                                         \
  namespace cctz_extension {                                        \
  ZoneInfoSourceFactory zone_info_source_factory =                  \
      static_cast<::absl_adapters::ZoneInfoSourceFactory>(factory); \
  }                                                                 \
  }                                                                 \
  ABSL_NAMESPACE_END                                                \
  }                                                                 \
  static_assert(true, "")

#endif  // COMPAT_ABSL_ADAPTERS_ZONE_INFO_SOURCE_H_
