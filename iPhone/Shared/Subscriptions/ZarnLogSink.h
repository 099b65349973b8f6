#ifndef IPHONE_SHARED_SUBSCRIPTIONS_ZARNLOGSINK_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_ZARNLOGSINK_H_

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/synchronization/mutex.h"
#include "platform/foundation/error.h"

namespace privacy::tundra {

// Where engine log lines go besides the system log when the app asked for
// them (logging mode 1): the shared file logger, which inside the extension
// forwards each line to the containing app.
class ZarnLogging {
 public:
  virtual ~ZarnLogging() = default;
  // One whole line, prefix and newline included. The sink ignores the result.
  virtual platform::ErrorPtr log(const std::string& message) = 0;
};

// Receives every engine and platform log line, on whichever thread logged it,
// and writes it to the system log as "ZarnLog: <line>"; with a custom logger
// it also hands the line over, when the line is UTF-8.
class ZarnLogSink final : public absl::LogSink {
 public:
  ZarnLogSink() = default;
  ZarnLogSink(const ZarnLogSink&) = delete;
  ZarnLogSink& operator=(const ZarnLogSink&) = delete;

  void Send(const absl::LogEntry& entry) override;
  // Replaces the custom logger; a line being sent meanwhile goes to the old
  // one or the new one, never to a half-swapped one.
  void setLogger(std::shared_ptr<ZarnLogging> logger);
  std::shared_ptr<ZarnLogging> logger() const;

 private:
  // Guards only the reference: Send copies it and works outside the lock.
  mutable absl::Mutex mu_;
  std::shared_ptr<ZarnLogging> logger_ ABSL_GUARDED_BY(mu_);
};

}  // namespace privacy::tundra

// Registers one ZarnLogSink with the logging facility for its own lifetime.
class ZarnLogSinkWrapper {
 public:
  ZarnLogSinkWrapper();
  ~ZarnLogSinkWrapper();
  ZarnLogSinkWrapper(const ZarnLogSinkWrapper&) = delete;
  ZarnLogSinkWrapper& operator=(const ZarnLogSinkWrapper&) = delete;

  // setCustomLogger:
  void setCustomLogger(std::shared_ptr<privacy::tundra::ZarnLogging> logger);
  privacy::tundra::ZarnLogSink& logSink() { return logSink_; }

 private:
  privacy::tundra::ZarnLogSink logSink_;
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_ZARNLOGSINK_H_
