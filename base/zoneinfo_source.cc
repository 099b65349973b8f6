/*
 * Resolves a zone name to a byte source for the time library by trying the tables and the caller's
 * fallback in turn. Each table is searched by binary search in strcmp order. MemZoneInfoSource
 * hands out the chosen entry's bytes through a cursor that never moves past the end.
 */
#include "base/zoneinfo_source.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/string_view.h"
#include "base/zoneinfo_tables.h"
#include "compat/absl_adapters/raw_logging.h"

namespace third_party_tz {
namespace {

// The entry named `name` in a table sorted by strcmp(), or null.
template <typename Entry>
const Entry* Find(const Entry* table, size_t size, const std::string& name) {
  // A null table, such as the default embedded one, gives null without a search.
  if (table == nullptr) return nullptr;
  const Entry* const end = table + size;
  const Entry* found = std::lower_bound(
      table, end, name.c_str(), [](const Entry& entry, const char* wanted) {
        return std::strcmp(entry.name, wanted) < 0;
      });
  // lower_bound finds the first entry not less than the name, so only an exact strcmp match
  // counts.
  return found != end && std::strcmp(found->name, name.c_str()) == 0 ? found
                                                                     : nullptr;
}

std::string WithoutPrefix(const std::string& name, absl::string_view prefix) {
  // For example, "mem:Europe/Paris" becomes "Europe/Paris". Names without the prefix pass through
  // unchanged.
  return absl::StartsWith(name, prefix) ? name.substr(prefix.size()) : name;
}

}  // namespace

std::unique_ptr<ZoneInfoSource> CustomFactory(
    const std::string& name, const ZoneInfoSourceFallback& fallback) {
  // The recursion happens only once, because "Etc/GMT" is not aliased.
  if (name == "Etc/Unknown") return CustomFactory("Etc/GMT", fallback);

  if (const ZoneInfoEntry* entry =
          Find(zoneinfo_embedded_create(), zoneinfo_embedded_size(),
               WithoutPrefix(name, "mem:"))) {
    return std::make_unique<MemZoneInfoSource>(entry->data, entry->size);
  }

  // The fallback gets the name exactly as given, prefix included. The stripped name is used only
  // for the table lookups.
  if (std::unique_ptr<ZoneInfoSource> source = fallback(name)) return source;

  const CriticalZoneInfoEntry* entry =
      Find(zoneinfo_critical_create(), zoneinfo_critical_size(),
           WithoutPrefix(name, "crit:"));
  if (entry == nullptr) return nullptr;
  ABSL_RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data",
               entry->name);
  return std::make_unique<CriticalZoneInfoSource>(entry->data, entry->size);
}

size_t MemZoneInfoSource::Read(void* ptr, size_t size) {
  // count is whatever remains, capped at size, and it is 0 at the end. For example, after skipping
  // 2850 of 2852 bytes, a read of 100 gives 2.
  const size_t count = std::min(size, static_cast<size_t>(end_ - position_));
  std::memcpy(ptr, position_, count);
  position_ += count;
  return count;
}

int MemZoneInfoSource::Skip(size_t offset) {
  position_ += std::min(offset, static_cast<size_t>(end_ - position_));
  return 0;
}

std::string MemZoneInfoSource::Version() const {
  const char* version = zoneinfo_embedded_version();
  // A null version is mapped to "" because a std::string cannot be built from null.
  return version != nullptr ? version : "";
}

}  // namespace third_party_tz
