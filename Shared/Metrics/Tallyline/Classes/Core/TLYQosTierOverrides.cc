/*
 * Loads per-source QoS tier overrides from a log directory's uploader state once, at construction,
 * and afterwards only reads them. The free functions translate a tier in the service's numbering
 * into the library's own tier, or recognise the never tier.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYQosTierOverrides.h"

#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/qos_tier.pb.h"

TLYQosTierOverrides::TLYQosTierOverrides(std::string logDirectory)
    : log_directory_(std::move(logDirectory)) {
  const TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(log_directory_);
  // A state without a tier section leaves the map empty, so every lookup gives none.
  if (!state.has_qos_tier()) return;
  for (const auto& entry : state.qos_tier().qos_tier_configuration()) {
    overrides_[int64_t{entry.log_source()}] = int32_t{entry.qos_tier()};
  }
}

std::optional<int32_t> TLYQosTierOverrides::overrideForLogSource(
    int64_t logSource) const {
  auto found = overrides_.find(logSource);
  if (found == overrides_.end()) return std::nullopt;
  return found->second;
}

// Never and unknown values both give none; callers tell never apart with
// TLYQosTierOverrideNeverUploads.
std::optional<int32_t> TLYLibraryQosTierForOverride(int32_t wireTier) {
  switch (wireTier) {
    case log_collection::QosTierConfiguration::DEFAULT:
      return 0;
    case log_collection::QosTierConfiguration::UNMETERED_ONLY:
      return kTLYQosTierUnmeteredOnly;
    case log_collection::QosTierConfiguration::UNMETERED_OR_DAILY:
      return 1;
    case log_collection::QosTierConfiguration::FAST_IF_RADIO_AWAKE:
      return 2;
    default:
      return std::nullopt;
  }
}

bool TLYQosTierOverrideNeverUploads(int32_t wireTier) {
  return wireTier == log_collection::QosTierConfiguration::NEVER;
}
