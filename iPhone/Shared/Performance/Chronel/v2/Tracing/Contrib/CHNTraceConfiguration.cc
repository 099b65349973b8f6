/*
 * Holds a trace's settings in an immutable object that compares field by field, hashes from a
 * per-process seed and prints one setting per indented line. The builder keeps mutable copies of
 * the settings. Only the time-out and the entity limit sit under its mutex and take defaults.
 * build() reads every setting through the accessors, so building also fills in and marks those two
 * defaults.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceConfiguration.h"

#include <functional>
#include <random>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "platform/foundation/format.h"

namespace {

// Values returned by a builder whose time-out or entity limit is not present.
constexpr double kDefaultTimeout = 60.0;
constexpr uint32_t kDefaultMaxEntities = 2000;

uint64_t HashSeed() {
  // Runs once per process, on the first hash; C++ makes the initialisation of this static
  // thread-safe.
  static const uint64_t seed = [] {
    std::random_device device;
    return static_cast<uint64_t>(device());  // 32 random bits
  }();
  return seed;
}

// Prints each boolean setting as YES or NO in description().
const char* YesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

CHNTraceConfiguration::CHNTraceConfiguration(
    double timeout, uint32_t maxEntities, double traceSamplingRate,
    bool captureCPUTimeForTraceContextRoots, bool benchmarkingMode,
    bool enableSignposts)
    : capture_cpu_time_for_trace_context_roots_(
          captureCPUTimeForTraceContextRoots),
      benchmarking_mode_(benchmarkingMode),
      enable_signposts_(enableSignposts),
      max_entities_(maxEntities),
      timeout_(timeout),
      trace_sampling_rate_(traceSamplingRate) {}

bool CHNTraceConfiguration::isEqual(const platform::Object* other) const {
  if (other == this) return true;
  const auto* that = dynamic_cast<const CHNTraceConfiguration*>(other);
  return that != nullptr && timeout_ == that->timeout_ &&
         max_entities_ == that->max_entities_ &&
         trace_sampling_rate_ == that->trace_sampling_rate_ &&
         capture_cpu_time_for_trace_context_roots_ ==
             that->capture_cpu_time_for_trace_context_roots_ &&
         benchmarking_mode_ == that->benchmarking_mode_ &&
         enable_signposts_ == that->enable_signposts_;
}

uint64_t CHNTraceConfiguration::hash() const {
  const std::hash<double> double_hash;
  uint64_t h = HashSeed();
  // Each step multiplies by 31 and adds the next field, wrapping modulo 2^64; equal settings give
  // equal hashes within one process.
  h = h * 31 + double_hash(timeout_);
  h = h * 31 + std::hash<uint64_t>()(max_entities_);
  h = h * 31 + double_hash(trace_sampling_rate_);
  h = h * 31 + (capture_cpu_time_for_trace_context_roots_ ? 1 : 0);
  h = h * 31 + (benchmarking_mode_ ? 1 : 0);
  return h * 31 + (enable_signposts_ ? 1 : 0);
}

std::string CHNTraceConfiguration::description() const {
  const std::string body = platform::StringWithFormat(
      "timeout=%@,\nmaxEntities=%@,\ntraceSamplingRate=%@,\n"
      "captureCPUTimeForTraceContextRoots=%@,\nbenchmarkingMode=%@,\n"
      "enableSignposts=%@",
      timeout_, max_entities_, trace_sampling_rate_,
      YesNo(capture_cpu_time_for_trace_context_roots_),
      YesNo(benchmarking_mode_), YesNo(enable_signposts_));
  // Replacing each newline with newline-tab indents every line after the first, and the leading
  // "\n\t" indents the first. For example, a body "x,\ny" ends up as ": (\n\tx,\n\ty\n)" after the
  // base description.
  return absl::StrCat(platform::Object::description(), ": (\n\t",
                      absl::StrReplaceAll(body, {{"\n", "\n\t"}}), "\n)");
}

// A new builder has neither presence flag set, a sampling rate of 0 and every switch off.
std::unique_ptr<CHNTraceConfigurationBuilder>
CHNTraceConfigurationBuilder::builder() {
  return std::make_unique<CHNTraceConfigurationBuilder>();
}

std::unique_ptr<CHNTraceConfigurationBuilder>
CHNTraceConfigurationBuilder::builderFromExistingObject(
    const CHNTraceConfiguration& configuration) {
  auto made = builder();
  made->setTimeout(configuration.timeout());
  made->setMaxEntities(configuration.maxEntities());
  made->setTraceSamplingRate(configuration.traceSamplingRate());
  made->setCaptureCPUTimeForTraceContextRoots(
      configuration.captureCPUTimeForTraceContextRoots());
  made->setBenchmarkingMode(configuration.benchmarkingMode());
  made->setEnableSignposts(configuration.enableSignposts());
  return made;
}

std::shared_ptr<CHNTraceConfiguration> CHNTraceConfigurationBuilder::build() {
  // timeout() and maxEntities() each lock on their own and fill in defaults. A builder with
  // nothing set therefore yields 60.0 and 2000 and afterwards reports both as present.
  return std::make_shared<CHNTraceConfiguration>(
      timeout(), maxEntities(), traceSamplingRate(),
      captureCPUTimeForTraceContextRoots(), benchmarkingMode(),
      enableSignposts());
}

double CHNTraceConfigurationBuilder::timeout() {
  absl::MutexLock lock(&mu_);
  // After this first read, vgn__timeout_hazzer() returns true even though no setter was called.
  if (!timeout_present_) {
    timeout_ = kDefaultTimeout;
    timeout_present_ = true;
  }
  return timeout_;
}

void CHNTraceConfigurationBuilder::setTimeout(double timeout) {
  absl::MutexLock lock(&mu_);
  timeout_ = timeout;
  // Any value, zero included, counts as present.
  timeout_present_ = true;
}

uint32_t CHNTraceConfigurationBuilder::maxEntities() {
  absl::MutexLock lock(&mu_);
  if (!max_entities_present_) {
    max_entities_ = kDefaultMaxEntities;
    max_entities_present_ = true;
  }
  return max_entities_;
}

void CHNTraceConfigurationBuilder::setMaxEntities(uint32_t maxEntities) {
  absl::MutexLock lock(&mu_);
  max_entities_ = maxEntities;
  max_entities_present_ = true;
}

bool CHNTraceConfigurationBuilder::vgn__timeout_hazzer() const {
  absl::MutexLock lock(&mu_);
  return timeout_present_;
}
// Clearing the flag brings back the default on the next read: after setTimeout(5) and then false
// here, timeout() returns 60.0.
void CHNTraceConfigurationBuilder::setVgn__timeout_hazzer(bool value) {
  absl::MutexLock lock(&mu_);
  timeout_present_ = value;
}
bool CHNTraceConfigurationBuilder::vgn__maxEntities_hazzer() const {
  absl::MutexLock lock(&mu_);
  return max_entities_present_;
}
// The same holds for the entity limit: a cleared flag makes the next maxEntities() return 2000.
void CHNTraceConfigurationBuilder::setVgn__maxEntities_hazzer(bool value) {
  absl::MutexLock lock(&mu_);
  max_entities_present_ = value;
}
