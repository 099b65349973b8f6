/*
 * Reads each tunable setting of the client-log library from one flag reader that is made lazily.
 * When a flag is missing or is not a number, the getter falls back to its built-in default. Every
 * getter goes through allFlags, which builds a reader for the library's package with no account on
 * the first call, unless a reader was passed to the constructor. The numeric and boolean getters
 * share the Integer and Boolean helpers. Sampling rules get one message flag per log source,
 * cached in a map beside the reader; the map and the reader are both guarded by mu_.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"

#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"
#include "absl/strings/str_cat.h"

// The shared_ptr is allocated on the heap and never freed, so the instance outlives static
// destruction. The function-local static makes sure construction happens once, even when several
// threads make the first call at the same time.
std::shared_ptr<TLYTallylineFlags> TLYTallylineFlags::sharedInstance() {
  static auto* instance = new std::shared_ptr<TLYTallylineFlags>(
      std::make_shared<TLYTallylineFlags>());
  return *instance;
}

TLYTallylineFlags::TLYTallylineFlags(std::shared_ptr<BRDBrindleFlags> flags)
    : all_flags_(std::move(flags)) {}

std::shared_ptr<BRDBrindleFlags> TLYTallylineFlags::allFlags() {
  base::MutexLock lock(mu_);
  // The reader is built under mu_, so concurrent first callers all get the same reader, as the
  // concurrency test checks. Automatic updating is turned off here.
  if (all_flags_ == nullptr) {
    all_flags_ = BRDBrindleFlags::initWithPackageName(
        TLYTallylineBrindleConfiguration::brindlePackageName(), "",
        BRDBrindle::sharedInstance(), /*autoUpdate=*/false);
  }
  return all_flags_;
}

// This goes through allFlags, so calling update on a fresh instance also builds its reader.
void TLYTallylineFlags::update() { allFlags()->update(); }

std::optional<std::string> TLYTallylineFlags::serverToken() {
  return allFlags()->serverToken();
}

int64_t TLYTallylineFlags::Integer(absl::string_view name,
                                   platform::Value defaultValue) {
  // A missing or non-numeric value yields no number, and value_or then supplies the default. For
  // example, the string "7" stored under max_storage_size_bytes reads back as the default
  // 10485760, as the test shows.
  return allFlags()
      ->numberForFlagName(name, defaultValue)
      .value_or(defaultValue)
      .IntegerValue();
}

bool TLYTallylineFlags::Boolean(absl::string_view name, bool defaultValue) {
  // Booleans use the same numeric lookup, with the default wrapped as a platform::Value, and are
  // converted with BoolValue.
  return allFlags()
      ->numberForFlagName(name, platform::Value(defaultValue))
      .value_or(platform::Value(defaultValue))
      .BoolValue();
}

int64_t TLYTallylineFlags::autoUploadPeriodSeconds() {
  return Integer("auto_upload_period_seconds", int64_t{900});
}
int64_t TLYTallylineFlags::autoUploadLeewaySeconds() {
  return Integer("auto_upload_leeway_seconds", int64_t{300});
}
int64_t TLYTallylineFlags::autoUploadOnForegroundDelaySeconds() {
  return Integer("auto_upload_on_foreground_delay_seconds", int64_t{45});
}
int64_t TLYTallylineFlags::defaultUploadPeriodMilliseconds() {
  return Integer("default_upload_period_milliseconds", int64_t{900000});
}
int64_t TLYTallylineFlags::onForegroundUploadPeriodMilliseconds() {
  return Integer("on_foreground_upload_period_milliseconds", int64_t{14400000});
}
int64_t TLYTallylineFlags::unmeteredOrDailyPeriodMilliseconds() {
  return Integer("unmetered_or_daily_period_milliseconds", int64_t{86400000});
}
int64_t TLYTallylineFlags::brindleUpdatePeriodMilliseconds() {
  return Integer("brindle_update_period_milliseconds", int64_t{7200000});
}
int64_t TLYTallylineFlags::directoryConsideredOldPeriodMilliseconds() {
  return Integer("directory_considered_old_period_milliseconds",
                 int64_t{1209600000});
}
int64_t TLYTallylineFlags::logFileAgeCutoffMilliseconds() {
  return Integer("log_file_age_cutoff_milliseconds", int64_t{604800000});
}
int64_t TLYTallylineFlags::maxMetaCountersCount() {
  return Integer("max_meta_counters_count", int32_t{200});
}
int64_t TLYTallylineFlags::maxStorageSizeBytes() {
  return Integer("max_storage_size_bytes", int64_t{10485760});
}
bool TLYTallylineFlags::shouldLogMetaCounters() {
  return Boolean("log_meta_counters", true);
}
bool TLYTallylineFlags::shouldFlushMetaCounters() {
  return Boolean("flush_meta_counters", true);
}
bool TLYTallylineFlags::shouldLogMetaEvents() {
  return Boolean("log_meta_events", true);
}
bool TLYTallylineFlags::batchUpload() {
  return Boolean("batch_upload_v2", true);
}
bool TLYTallylineFlags::shouldSampleAllLogSources() {
  return Boolean("sample_all_log_sources", false);
}
bool TLYTallylineFlags::shouldEnableCachingOfIDFV() {
  return Boolean("enable_caching_of_ifdv", false);
}
uint64_t TLYTallylineFlags::collectForDebugUploadIntervalSeconds() {
  // The unsigned 32-bit default goes through the signed 64-bit reader, and the result is then cast
  // to unsigned 64-bit.
  return static_cast<uint64_t>(
      Integer("collect_for_debug_upload_interval_seconds", uint32_t{5}));
}
uint64_t TLYTallylineFlags::collectForDebugCheckOnForegroundDelaySeconds() {
  return static_cast<uint64_t>(Integer(
      "collect_for_debug_check_on_forground_delay_seconds", uint32_t{10}));
}
bool TLYTallylineFlags::logSamplingRulesEnabled() {
  return Boolean("enable_log_sampling_rules", true);
}
bool TLYTallylineFlags::collectUserAccessibilityState() {
  return Boolean("collect_user_accessibility_state", true);
}
bool TLYTallylineFlags::enablePerLogSourceStorageLimit() {
  return Boolean("enable_per_log_source_storage_limit", false);
}

std::shared_ptr<const CADPLogSamplingRules>
TLYTallylineFlags::logSamplingRulesForLogSource(int64_t logSource) {
  std::shared_ptr<BRDBrindleMessageFlag> flag;
  {
    // allFlags takes mu_ itself, so the reader is fetched before this lock is held.
    std::shared_ptr<BRDBrindleFlags> flags = allFlags();
    base::MutexLock lock(mu_);
    // operator[] inserts an empty slot for a source not seen before, and the slot is filled just
    // below. Each source therefore gets one flag that every later call reuses. For example, source
    // 12 reads the key "sampling_rules_for_log_source_12".
    std::shared_ptr<BRDBrindleMessageFlag>& slot =
        log_source_to_sampling_rules_[logSource];
    if (slot == nullptr) {
      slot = std::make_shared<BRDBrindleMessageFlag>(
          absl::StrCat("sampling_rules_for_log_source_", logSource),
          /*defaultMessage=*/nullptr,
          std::make_shared<const CADPLogSamplingRules>(), flags);
    }
    flag = slot;
  }
  // The local flag holds its own reference, so message() and the cast run after mu_ is released.
  return std::static_pointer_cast<const CADPLogSamplingRules>(flag->message());
}
