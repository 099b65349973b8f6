#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYQOSTIEROVERRIDES_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYQOSTIEROVERRIDES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The QoS tiers per log source that the log-collection endpoint last sent for
// a log directory, as the uploader keeps them in the directory's "state".
// Loaded once at construction; immutable afterwards, so thread-safe.
class TLYQosTierOverrides {
 public:
  // initWithLogDirectory: a later entry for a log source replaces an earlier
  // one; a state without tiers gives none.
  explicit TLYQosTierOverrides(std::string logDirectory);

  // The tier in the service's numbering (0 default, 1 unmetered only, 2
  // unmetered or daily, 3 fast if radio awake, 4 never), or none.
  std::optional<int32_t> overrideForLogSource(int64_t logSource) const;

  const std::string& logDirectory() const { return log_directory_; }
  const std::map<int64_t, int32_t>& overrides() const { return overrides_; }

 private:
  const std::string log_directory_;
  std::map<int64_t, int32_t> overrides_;
};

// The library's own tier for the endpoint's "unmetered only", which its
// numbering (0 default, 1 unmetered or daily, 2 fast if radio awake) lacks:
// files of this tier never go over cellular, however long they wait.
inline constexpr int32_t kTLYQosTierUnmeteredOnly = 3;

// An override in the service's numbering as a tier of the library's own
// numbering: 0 gives 0, 1 gives kTLYQosTierUnmeteredOnly, 2 gives 1, 3 gives
// 2. None for 4 (never, see below) and for any other number: the event keeps
// its own tier.
std::optional<int32_t> TLYLibraryQosTierForOverride(int32_t wireTier);

// Whether an override in the service's numbering says that the source is
// never uploaded (4): the writer then keeps none of its events.
bool TLYQosTierOverrideNeverUploads(int32_t wireTier);

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYQOSTIEROVERRIDES_H_
