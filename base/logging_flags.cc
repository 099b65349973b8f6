/*
 * Defines the logtostderr, alsologtostderr and stderrthreshold flags. Their defaults come from
 * VANTOR_ environment variables, each read once on first use, and the threshold's default depends
 * on the two bool defaults. Each flag's update callback moves abseil's stderr threshold, and
 * logtostderr's also switches file logging, so whichever flag is applied last decides the
 * effective threshold.
 */
#include "base/logging_flags.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "absl/flags/marshalling.h"
#include "absl/log/globals.h"
#include "base/logging_setup.h"
#include "compat/absl_adapters/raw_logging.h"

namespace {

// The environment's value of a bool default; `fallback` when unset. A value
// that is not a bool ends the process.
bool BoolDefaultFromEnv(const char* name, bool fallback) {
  const char* val = std::getenv(name);
  if (val == nullptr) return fallback;
  bool dflt = fallback;
  std::string err;
  // A malformed value fails a raw check whose message is the parser's error text.
  ABSL_RAW_CHECK(absl::ParseFlag(val, &dflt, &err), err.c_str());
  return dflt;
}

bool LogToStderrDefault() {
  static const bool value = BoolDefaultFromEnv("VANTOR_LOGTOSTDERR", true);
  return value;
}

bool AlsoLogToStderrDefault() {
  static const bool value = BoolDefaultFromEnv("VANTOR_ALSOLOGTOSTDERR", true);
  return value;
}

int32_t StderrThresholdDefault() {
  static const int32_t value = [] {
    // If either bool default is true, the result is 0 without reading the variable, so even an
    // unparsable value is ignored.
    if (LogToStderrDefault() || AlsoLogToStderrDefault()) return 0;
    const char* env = std::getenv("VANTOR_STDERRTHRESHOLD");
    if (env == nullptr) return 2;
    int32_t value = 2;
    std::string err;
    ABSL_RAW_CHECK(absl::ParseFlag(env, &value, &err),
                   ("Invalid VANTOR_STDERRTHRESHOLD value: " + err).c_str());
    return value;
  }();
  return value;
}

// Raises the stderr threshold to ERROR, unless it is FATAL already.
void ThresholdToErrorBelowFatal() {
  // A FATAL threshold stays as it is, and anything lower, including INFO, becomes ERROR.
  if (absl::StderrThreshold() < absl::LogSeverityAtLeast::kFatal) {
    absl::SetStderrThreshold(absl::LogSeverityAtLeast::kError);
  }
}

}  // namespace

ABSL_FLAG(bool, logtostderr, LogToStderrDefault(),
          "log messages go to stderr instead of logfiles")
    .OnUpdate([] {
      if (absl::GetFlag(FLAGS_logtostderr)) {
        absl::SetStderrThreshold(absl::LogSeverityAtLeast::kInfo);
        base_logging::EnableLogToFiles(false);
      } else {
        // The threshold is raised only if alsologtostderr is off too, while file logging turns on
        // either way.
        if (!absl::GetFlag(FLAGS_alsologtostderr)) ThresholdToErrorBelowFatal();
        base_logging::EnableLogToFiles(true);
      }
    });

ABSL_FLAG(bool, alsologtostderr, AlsoLogToStderrDefault(),
          "log messages go to stderr in addition to logfiles")
    .OnUpdate([] {
      if (absl::GetFlag(FLAGS_alsologtostderr)) {
        absl::SetStderrThreshold(absl::LogSeverityAtLeast::kInfo);
      } else if (!absl::GetFlag(FLAGS_logtostderr)) {
        ThresholdToErrorBelowFatal();
      }
    });

ABSL_FLAG(int32_t, stderrthreshold, StderrThresholdDefault(),
          "Log messages at or above this threshold level are copied to "
          "stderr.")
    .OnUpdate([] {
      // The int flag is normalised into a valid severity before it is applied.
      absl::SetStderrThreshold(absl::NormalizeLogSeverity(
          static_cast<int>(absl::GetFlag(FLAGS_stderrthreshold))));
    });
