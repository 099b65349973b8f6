/*
 * Provides the two zone tables. The three embedded-table accessors are weak defaults that give no
 * table, so a program's own definitions replace them at link time. The critical table is a
 * constant array built from included data and its digest.
 */
#include "base/zoneinfo_tables.h"

#include "absl/base/attributes.h"

namespace third_party_tz {
namespace {

#include "base/zoneinfo_critical_data.inc"

constexpr CriticalZoneInfoEntry kCriticalZones[] = {
    {"America/Los_Angeles",
     kLosAngelesZoneInfo,
     sizeof(kLosAngelesZoneInfo),
     {kLosAngelesZoneInfoMd5[0], kLosAngelesZoneInfoMd5[1],
      kLosAngelesZoneInfoMd5[2], kLosAngelesZoneInfoMd5[3],
      kLosAngelesZoneInfoMd5[4], kLosAngelesZoneInfoMd5[5],
      kLosAngelesZoneInfoMd5[6], kLosAngelesZoneInfoMd5[7],
      kLosAngelesZoneInfoMd5[8], kLosAngelesZoneInfoMd5[9],
      kLosAngelesZoneInfoMd5[10], kLosAngelesZoneInfoMd5[11],
      kLosAngelesZoneInfoMd5[12], kLosAngelesZoneInfoMd5[13],
      kLosAngelesZoneInfoMd5[14], kLosAngelesZoneInfoMd5[15]}},
};

}  // namespace

ABSL_ATTRIBUTE_WEAK const ZoneInfoEntry* zoneinfo_embedded_create() {
  return nullptr;
}
ABSL_ATTRIBUTE_WEAK size_t zoneinfo_embedded_size() { return 0; }
ABSL_ATTRIBUTE_WEAK const char* zoneinfo_embedded_version() { return nullptr; }

const CriticalZoneInfoEntry* zoneinfo_critical_create() {
  return kCriticalZones;
}

size_t zoneinfo_critical_size() {
  // The count comes from the array itself. New entries must keep strcmp name order for the binary
  // search.
  return sizeof(kCriticalZones) / sizeof(kCriticalZones[0]);
}

}  // namespace third_party_tz
