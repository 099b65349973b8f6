#include "iPhone/Shared/Subscriptions/ZarnLogSink.h"

#include <syslog.h>

#include "absl/log/log_sink_registry.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/utf8.h"
#include "platform/system_log/system_log.h"

namespace privacy::tundra {
namespace {

// Set while this thread hands a line to the custom logger: a line that the
// logger itself writes through the engine's logging then reaches the system
// log only, so a logger that logs its own failures cannot feed itself.
thread_local bool forwarding = false;

}  // namespace

void ZarnLogSink::Send(const absl::LogEntry& entry) {
  const absl::string_view line = entry.text_message_with_prefix_and_newline();
  platform::SystemLog(LOG_NOTICE, absl::StrCat("ZarnLog: ", line));
  if (forwarding) return;
  std::shared_ptr<ZarnLogging> logger = this->logger();
  if (logger == nullptr || !platform::IsWellFormedUTF8(line)) return;
  forwarding = true;
  logger->log(std::string(line));
  forwarding = false;
}

void ZarnLogSink::setLogger(std::shared_ptr<ZarnLogging> logger) {
  std::shared_ptr<ZarnLogging> previous;
  absl::MutexLock lock(&mu_);
  previous = std::move(logger_);
  logger_ = std::move(logger);
}

std::shared_ptr<ZarnLogging> ZarnLogSink::logger() const {
  absl::MutexLock lock(&mu_);
  return logger_;
}

}  // namespace privacy::tundra

ZarnLogSinkWrapper::ZarnLogSinkWrapper() { absl::AddLogSink(&logSink_); }

ZarnLogSinkWrapper::~ZarnLogSinkWrapper() {
  absl::RemoveLogSink(&logSink_);
  logSink_.setLogger(nullptr);
}

void ZarnLogSinkWrapper::setCustomLogger(
    std::shared_ptr<privacy::tundra::ZarnLogging> logger) {
  logSink_.setLogger(std::move(logger));
}
