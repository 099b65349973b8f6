#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYBRINDLELOGTRANSFORMER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYBRINDLELOGTRANSFORMER_H_

#include <memory>

#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"

// The experiment id an event carries when its tokens could not be read.
inline constexpr int32_t kTLYExperimentTokensErrorExperimentID = 14900290;

// Attaches the experiment tokens of the event's log source and account from
// the flag store. It waits, without a time limit, for the store's answer: the
// store answers on its own completion queue, never on the writer's, which this
// blocks meanwhile.
class TLYBrindleLogTransformer : public TLYTallylineLogTransformer {
 public:
  // None uses the shared store.
  explicit TLYBrindleLogTransformer(
      std::shared_ptr<BRDBrindle> brindle = nullptr)
      : brindle_(std::move(brindle)) {}

  absl::string_view class_name() const override {
    return "TLYBrindleLogTransformer";
  }
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override;

  const std::shared_ptr<BRDBrindle>& brindle() const { return brindle_; }

 private:
  const std::shared_ptr<BRDBrindle> brindle_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYBRINDLELOGTRANSFORMER_H_
