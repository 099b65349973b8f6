#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYBOOTCOUNTLOGTRANSFORMER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYBOOTCOUNTLOGTRANSFORMER_H_

#include <cstdint>
#include <functional>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYBootCount.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"

// Stamps each event with the device's boot count. The count is read from its
// file once per process: the first value other than 0, a failure (-1)
// included, settles this transformer and the shared cache, so a failure is
// logged once and later events carry no count. Runs on the writer's single
// queue only, which guards `bootCount`.
class TLYBootCountLogTransformer : public TLYTallylineLogTransformer {
 public:
  // Where the count comes from when the cache has none: the default log
  // directory's boot-count file unless a test says otherwise.
  using BootCountSource = std::function<int64_t(platform::ErrorPtr* error)>;

  explicit TLYBootCountLogTransformer(
      TLYBootCountCache& cache = TLYBootCountCache::sharedInstance(),
      BootCountSource source = &TLYGetBootCount)
      : cache_(cache), source_(std::move(source)) {}

  absl::string_view class_name() const override {
    return "TLYBootCountLogTransformer";
  }
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override;

  int64_t bootCount() const { return boot_count_; }

 private:
  TLYBootCountCache& cache_;
  BootCountSource source_;
  int64_t boot_count_ = 0;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYBOOTCOUNTLOGTRANSFORMER_H_
