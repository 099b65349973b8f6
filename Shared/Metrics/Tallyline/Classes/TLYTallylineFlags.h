#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEFLAGS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEFLAGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlag.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlags.h"
#include "Shared/Metrics/Tallyline/log_sampling_rules.pb.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

using CADPLogSamplingRules = log_collection::LogSamplingRules;

class TLYTallylineFlagsProtocol {
 public:
  virtual ~TLYTallylineFlagsProtocol() = default;
  virtual bool enablePerLogSourceStorageLimit() = 0;
};

// Every tunable setting of the client-log library, each an experiment flag of
// the library's own package (read for no account) with a built-in default.
// The reader is made on first use; the first read waits until the package's
// configuration has loaded. Thread-safe.
class TLYTallylineFlags : public TLYTallylineFlagsProtocol {
 public:
  static std::shared_ptr<TLYTallylineFlags> sharedInstance();

  // initWithBrindleFlags: none makes the reader on first use.
  explicit TLYTallylineFlags(std::shared_ptr<BRDBrindleFlags> flags = nullptr);

  std::shared_ptr<BRDBrindleFlags> allFlags();
  void update();
  std::optional<std::string> serverToken();

  int64_t autoUploadPeriodSeconds();
  int64_t autoUploadLeewaySeconds();
  int64_t autoUploadOnForegroundDelaySeconds();
  int64_t defaultUploadPeriodMilliseconds();
  int64_t onForegroundUploadPeriodMilliseconds();
  int64_t unmeteredOrDailyPeriodMilliseconds();
  int64_t brindleUpdatePeriodMilliseconds();
  int64_t directoryConsideredOldPeriodMilliseconds();
  int64_t logFileAgeCutoffMilliseconds();
  int64_t maxMetaCountersCount();
  int64_t maxStorageSizeBytes();
  bool shouldLogMetaCounters();
  bool shouldFlushMetaCounters();
  bool shouldLogMetaEvents();
  bool batchUpload();
  bool shouldSampleAllLogSources();
  bool shouldEnableCachingOfIDFV();
  uint64_t collectForDebugUploadIntervalSeconds();
  uint64_t collectForDebugCheckOnForegroundDelaySeconds();
  bool logSamplingRulesEnabled();
  bool collectUserAccessibilityState();
  bool enablePerLogSourceStorageLimit() override;
  // The rules of the log source's flag, or none when it has none.
  std::shared_ptr<const CADPLogSamplingRules> logSamplingRulesForLogSource(
      int64_t logSource);

 private:
  int64_t Integer(absl::string_view name, platform::Value defaultValue);
  bool Boolean(absl::string_view name, bool defaultValue);

  base::Mutex mu_;
  std::shared_ptr<BRDBrindleFlags> all_flags_ ABSL_GUARDED_BY(mu_);
  std::map<int64_t, std::shared_ptr<BRDBrindleMessageFlag>>
      log_source_to_sampling_rules_ ABSL_GUARDED_BY(mu_);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINEFLAGS_H_
