// Where the time library finds zone data. Every zone load of abseil's time
// library goes through CustomFactory (a program of the runtime installs it
// when it starts, target base_startup):
//
//   1. "Etc/Unknown" is loaded as "Etc/GMT".
//   2. The name, without a leading "mem:", from the embedded table
//      (zoneinfo_tables.h), when there is one and it has the zone.
//   3. Otherwise the time library's own source (the system's zone files), with
//      the name unchanged.
//   4. When that fails: the name, without a leading "crit:", from the critical
//      table, with the raw WARNING "Falling back to critical <name> zoneinfo
//      data".
//   5. Otherwise no source: the time library treats the zone as unavailable.

#ifndef BASE_ZONEINFO_SOURCE_H_
#define BASE_ZONEINFO_SOURCE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "compat/absl_adapters/zone_info_source.h"

namespace third_party_tz {

using ZoneInfoSource = absl_adapters::ZoneInfoSource;
using ZoneInfoSourceFallback = absl_adapters::ZoneInfoSourceFallback;

std::unique_ptr<ZoneInfoSource> CustomFactory(
    const std::string& name, const ZoneInfoSourceFallback& fallback);

// Zone data in memory (the bytes stay the table's).
class MemZoneInfoSource : public ZoneInfoSource {
 public:
  MemZoneInfoSource(const unsigned char* data, size_t size)
      : position_(data), end_(data + size) {}

  // Copies up to `size` bytes and advances past them; 0 at the end.
  size_t Read(void* ptr, size_t size) override;
  // Advances by up to `offset` bytes (stopping at the end); always succeeds.
  int Skip(size_t offset) override;
  // The embedded table's version, "" when it has none.
  std::string Version() const override;

 private:
  const unsigned char* position_;
  const unsigned char* const end_;
};

// Zone data from the critical table.
class CriticalZoneInfoSource final : public MemZoneInfoSource {
 public:
  using MemZoneInfoSource::MemZoneInfoSource;
};

}  // namespace third_party_tz

#endif  // BASE_ZONEINFO_SOURCE_H_
