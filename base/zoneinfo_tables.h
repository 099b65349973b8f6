// Tables of compiled time-zone data that the time library's zone loading
// consults (see zoneinfo_source.h): one embedded in the program, searched
// first, and a critical one, the last resort when the system's zone files fail.
// Tables are sorted by name in strcmp() order.

#ifndef BASE_ZONEINFO_TABLES_H_
#define BASE_ZONEINFO_TABLES_H_

#include <cstddef>

namespace third_party_tz {

struct ZoneInfoEntry {
  const char* name;
  const unsigned char* data;  // A TZif file.
  size_t size;
};

struct CriticalZoneInfoEntry {
  const char* name;
  const unsigned char* data;  // A TZif file.
  size_t size;
  unsigned char md5[16];  // The digest of the data.
};

// The embedded table: its first entry (null when there is none), its size and
// its version text (null when none). A program may replace all three by
// defining them; these defaults give no table.
const ZoneInfoEntry* zoneinfo_embedded_create();
size_t zoneinfo_embedded_size();
const char* zoneinfo_embedded_version();

// The critical table: one entry, "America/Los_Angeles".
const CriticalZoneInfoEntry* zoneinfo_critical_create();
size_t zoneinfo_critical_size();

}  // namespace third_party_tz

#endif  // BASE_ZONEINFO_TABLES_H_
