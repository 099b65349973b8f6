/*
 * Builds samplers from flags and an optional identifier, and drops events in transform by flag;
 * the identifier is kept under a mutex, but no rule here reads it.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"

#include <utility>

std::shared_ptr<TLYLogSampler> TLYLogSampler::init() {
  return initWithFlags(TLYTallylineFlags::sharedInstance(), std::nullopt);
}

std::shared_ptr<TLYLogSampler> TLYLogSampler::initWithFlags(
    std::shared_ptr<TLYTallylineFlags> flags, std::optional<std::string> idfv) {
  // Null flags, or an identifier that is present but empty, give no sampler.
  if (flags == nullptr || (idfv.has_value() && idfv->empty())) return nullptr;
  return std::shared_ptr<TLYLogSampler>(
      new TLYLogSampler(std::move(flags), std::move(idfv)));
}

std::optional<std::string> TLYLogSampler::idfv() const {
  base::MutexLock lock(mu_);
  return idfv_;
}

void TLYLogSampler::setIdfv(std::optional<std::string> idfv) {
  base::MutexLock lock(mu_);
  idfv_ = std::move(idfv);
}

bool TLYLogSampler::shouldSampleLocally(const TLYTallylineLogEvent&) const {
  return false;
}

std::optional<std::string> TLYLogSampler::idfvString() const {
  return std::nullopt;
}

TLYTallylineLogEventRef TLYLogSampler::transform(
    TLYTallylineLogEventRef event) {
  if (flags_->shouldSampleAllLogSources()) return nullptr;
  // Since shouldSampleLocally always returns false, enabling the rules never drops an event.
  if (flags_->logSamplingRulesEnabled() && shouldSampleLocally(*event)) {
    return nullptr;
  }
  return event;
}
