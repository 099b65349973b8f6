#include "base/logging_setup.h"

#include <atomic>
#include <cstdint>

#include "absl/base/attributes.h"
#include "absl/base/call_once.h"
#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "absl/log/globals.h"
#include "absl/log/initialize.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/synchronization/mutex.h"
#include "base/commandlineflags.h"
#include "base/logging_flags.h"
#include "compat/absl_adapters/raw_logging.h"

namespace base_logging {
namespace {

ABSL_CONST_INIT std::atomic<bool> log_to_files{true};
ABSL_CONST_INIT std::atomic<bool> logging_flags_parsed{false};

constexpr int kSeverities = 4;

// Messages and bytes per severity, updated by the sink on every logging thread.
class Counters {
 public:
  void Add(int severity, int64_t bytes) {
    absl::MutexLock lock(&mu_);
    ++messages_[severity];
    bytes_[severity] += bytes;
  }
  int64_t Messages(int severity) {
    absl::MutexLock lock(&mu_);
    return messages_[severity];
  }
  int64_t Bytes(int severity) {
    absl::MutexLock lock(&mu_);
    return bytes_[severity];
  }

 private:
  absl::Mutex mu_;
  int64_t messages_[kSeverities] ABSL_GUARDED_BY(mu_) = {};
  int64_t bytes_[kSeverities] ABSL_GUARDED_BY(mu_) = {};
};

Counters& Stats() {
  // Never destroyed: threads may log while the process exits.
  static Counters* const counters = new Counters;
  return *counters;
}

// Below 0 reads INFO, above 3 ERROR.
int CounterIndex(int severity) {
  if (severity < 0) return 0;
  if (severity >= kSeverities) return 2;
  return severity;
}

class MessageCounterSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    Stats().Add(CounterIndex(static_cast<int>(entry.log_severity())),
                static_cast<int64_t>(
                    entry.text_message_with_prefix_and_newline().size()));
  }
};

}  // namespace

InitializeCallback Initialize() {
  if (!logging_internal::LoggingFlagsParsed()) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                 "logging_internal::LoggingFlagsParsed()",
                 "base_logging::Initialize() must be called after flag "
                 "parsing");
    __builtin_trap();
  }
  const InitializeCallback callback = InitializeRemoteDebugLogging();
  // The other two flags lower the threshold to INFO whenever they are true;
  // a threshold given beside them on the command line is what was meant.
  if (base::WasPresentOnCommandLine("stderrthreshold") &&
      (base::WasPresentOnCommandLine("logtostderr") ||
       base::WasPresentOnCommandLine("alsologtostderr"))) {
    absl::SetStderrThreshold(absl::NormalizeLogSeverity(
        static_cast<int>(absl::GetFlag(FLAGS_stderrthreshold))));
  }
  absl::InitializeLog();
  static absl::once_flag sink_added;
  absl::call_once(sink_added, [] {
    // Never freed: it stays registered for the life of the process.
    absl::AddLogSink(new MessageCounterSink);
  });
  return callback;
}

int64_t LoggedMessages(int severity) {
  return Stats().Messages(CounterIndex(severity));
}

int64_t LoggedBytes(int severity) {
  return Stats().Bytes(CounterIndex(severity));
}

bool LogToFiles() { return log_to_files.load(std::memory_order_acquire); }

void EnableLogToFiles(bool enabled) {
  log_to_files.store(enabled, std::memory_order_release);
}

namespace logging_internal {

bool LoggingFlagsParsed() {
  return logging_flags_parsed.load(std::memory_order_acquire);
}

void SetLoggingFlagsParsed() {
  logging_flags_parsed.store(true, std::memory_order_release);
}

}  // namespace logging_internal
}  // namespace base_logging

ABSL_ATTRIBUTE_WEAK base_logging::InitializeCallback
InitializeRemoteDebugLogging() {
  return nullptr;
}

void WorkQueueStatusMessage(absl::string_view) {}
