#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONFIGURATION_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONFIGURATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/object.h"

// The immutable settings of a trace, handed to the trace context manager. No
// ranges are checked: values are passed on as given.
class CHNTraceConfiguration : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "CHNTraceConfiguration";

  // initWithTimeout:maxEntities:traceSamplingRate:
  //     captureCPUTimeForTraceContextRoots:benchmarkingMode:enableSignposts:
  CHNTraceConfiguration(double timeout, uint32_t maxEntities,
                        double traceSamplingRate,
                        bool captureCPUTimeForTraceContextRoots,
                        bool benchmarkingMode, bool enableSignposts);

  double timeout() const { return timeout_; }
  uint32_t maxEntities() const { return max_entities_; }
  double traceSamplingRate() const { return trace_sampling_rate_; }
  bool captureCPUTimeForTraceContextRoots() const {
    return capture_cpu_time_for_trace_context_roots_;
  }
  bool benchmarkingMode() const { return benchmarking_mode_; }
  bool enableSignposts() const { return enable_signposts_; }

  absl::string_view class_name() const override { return kClassName; }
  // Same settings; doubles compare as doubles, so a NaN equals nothing.
  bool isEqual(const platform::Object* other) const override;
  // Seeded once per process at random, so it differs between processes.
  uint64_t hash() const override;
  // "<CHNTraceConfiguration: 0x...>: (\n\ttimeout=60,\n\tmaxEntities=...\n)".
  std::string description() const override;

 private:
  const bool capture_cpu_time_for_trace_context_roots_;
  const bool benchmarking_mode_;
  const bool enable_signposts_;
  const uint32_t max_entities_;
  const double timeout_;
  const double trace_sampling_rate_;
};

// Builds configurations. The time-out (60.0) and entity limit (2000) take
// their defaults, and are marked present, the first time they are read unset;
// those two accessors are locked, the others are not.
class CHNTraceConfigurationBuilder {
 public:
  static std::unique_ptr<CHNTraceConfigurationBuilder> builder();
  // A builder holding the configuration's six settings, set through the
  // setters (so both presence flags are set).
  static std::unique_ptr<CHNTraceConfigurationBuilder>
  builderFromExistingObject(const CHNTraceConfiguration& configuration);

  std::shared_ptr<CHNTraceConfiguration> build();

  double timeout();
  void setTimeout(double timeout);
  uint32_t maxEntities();
  void setMaxEntities(uint32_t maxEntities);
  double traceSamplingRate() const { return trace_sampling_rate_; }
  void setTraceSamplingRate(double rate) { trace_sampling_rate_ = rate; }
  bool captureCPUTimeForTraceContextRoots() const {
    return capture_cpu_time_for_trace_context_roots_;
  }
  void setCaptureCPUTimeForTraceContextRoots(bool value) {
    capture_cpu_time_for_trace_context_roots_ = value;
  }
  bool benchmarkingMode() const { return benchmarking_mode_; }
  void setBenchmarkingMode(bool value) { benchmarking_mode_ = value; }
  bool enableSignposts() const { return enable_signposts_; }
  void setEnableSignposts(bool value) { enable_signposts_ = value; }

  // Whether the time-out and the entity limit are present.
  bool vgn__timeout_hazzer() const;
  void setVgn__timeout_hazzer(bool value);
  bool vgn__maxEntities_hazzer() const;
  void setVgn__maxEntities_hazzer(bool value);

 private:
  mutable absl::Mutex mu_;
  bool capture_cpu_time_for_trace_context_roots_ = false;
  bool benchmarking_mode_ = false;
  bool enable_signposts_ = false;
  bool timeout_present_ ABSL_GUARDED_BY(mu_) = false;
  bool max_entities_present_ ABSL_GUARDED_BY(mu_) = false;
  uint32_t max_entities_ ABSL_GUARDED_BY(mu_) = 0;
  double timeout_ ABSL_GUARDED_BY(mu_) = 0;
  double trace_sampling_rate_ = 0;
};

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONFIGURATION_H_
