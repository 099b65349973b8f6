#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYLOGSAMPLER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYLOGSAMPLER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"

// Drops events by flag: all of them while "sample_all_log_sources" is set.
// Per-source sampling rules would need the device's vendor identifier, which
// this platform does not have, so no rule ever drops an event.
class TLYLogSampler : public TLYTallylineLogTransformer {
 public:
  // With the shared flags and no identifier.
  static std::shared_ptr<TLYLogSampler> init();
  // None without flags or with an empty identifier.
  static std::shared_ptr<TLYLogSampler> initWithFlags(
      std::shared_ptr<TLYTallylineFlags> flags,
      std::optional<std::string> idfv);

  absl::string_view class_name() const override { return "TLYLogSampler"; }
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override;

  const std::shared_ptr<TLYTallylineFlags>& flags() const { return flags_; }
  std::optional<std::string> idfv() const;
  void setIdfv(std::optional<std::string> idfv);

  // Whether the sampling rules drop the event: never here.
  bool shouldSampleLocally(const TLYTallylineLogEvent& event) const;
  // The vendor identifier as the rules would hash it: none here.
  std::optional<std::string> idfvString() const;

 protected:
  TLYLogSampler(std::shared_ptr<TLYTallylineFlags> flags,
                std::optional<std::string> idfv)
      : flags_(std::move(flags)), idfv_(std::move(idfv)) {}

 private:
  const std::shared_ptr<TLYTallylineFlags> flags_;
  mutable std::mutex mu_;
  std::optional<std::string> idfv_;  // guarded by mu_
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYLOGSAMPLER_H_
