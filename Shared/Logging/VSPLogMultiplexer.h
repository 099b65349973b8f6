#ifndef SHARED_LOGGING_VSPLOGMULTIPLEXER_H_
#define SHARED_LOGGING_VSPLOGMULTIPLEXER_H_

#include <atomic>
#include <memory>
#include <vector>

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogMessage.h"
#include "Shared/Logging/VSPLogger.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/dispatch/serial_queue.h"

// Where structured messages go: through global filters to loggers.
class VSPLogMultiplexing {
 public:
  virtual ~VSPLogMultiplexing() = default;
  virtual void logWithMessage(const VSPLogMessage::Ptr& message) = 0;
  virtual void addLogFilter(std::shared_ptr<const VSPLogFilter> filter) = 0;
  virtual void removeLogFilter(
      const std::shared_ptr<const VSPLogFilter>& filter) = 0;
  virtual void addSyncLogger(std::shared_ptr<VSPSyncLogger> logger) = 0;
  virtual void removeSyncLogger(
      const std::shared_ptr<VSPSyncLogger>& logger) = 0;
  virtual void addAsyncLogger(std::shared_ptr<VSPAsyncLogger> logger) = 0;
  virtual void removeAsyncLogger(
      const std::shared_ptr<VSPAsyncLogger>& logger) = 0;
};

// How the app steers the multiplexer.
class VSPLogAppControl {
 public:
  virtual ~VSPLogAppControl() = default;
  virtual void stopForwardingMessagesToPackageLogger() = 0;
  virtual bool captureCallStack() const = 0;
  virtual void setCaptureCallStack(bool capture) = 0;
  virtual bool captureCallStackAddresses() const = 0;
  virtual void setCaptureCallStackAddresses(bool addresses) = 0;
};

// Hands every message to the logger package's shared logger (its text, at the
// package level of the same number; other levels go as unspecified).
class VSPForwardingLogger final : public VSPSyncLogger {
 public:
  void logWithMessage(const VSPLogMessage::Ptr& message) override;
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return nullptr;
  }
};

// The process's log multiplexer. Global filters must all allow a message before
// any logger sees it; asynchronous loggers then get it on their own queues
// (through the serial queue "VSPLogMultiplexer"), synchronous ones on the
// calling thread, each only when its own filter allows it. At first the only
// logger is the forwarding logger.
//
// Thread-safe. The lock is held only to read or replace the member sets, which
// are never changed in place: a logger may add or remove loggers and filters
// from inside its logWithMessage, for later messages. Members are kept in the
// order they were added, each once (by identity); null ones are ignored.
class VSPLogMultiplexer final : public VSPLogMultiplexing,
                                public VSPLogAppControl {
 public:
  template <typename T>
  using Set = std::shared_ptr<const std::vector<std::shared_ptr<T>>>;

  // The one instance of the process, made on first use.
  static const std::shared_ptr<VSPLogMultiplexer>& sharedInstance();

  // A multiplexer of its own, as sharedInstance's starts (tests).
  VSPLogMultiplexer();
  ~VSPLogMultiplexer() override;

  void logWithMessage(const VSPLogMessage::Ptr& message) override;
  void addLogFilter(std::shared_ptr<const VSPLogFilter> filter) override;
  void removeLogFilter(
      const std::shared_ptr<const VSPLogFilter>& filter) override;
  void addSyncLogger(std::shared_ptr<VSPSyncLogger> logger) override;
  void removeSyncLogger(const std::shared_ptr<VSPSyncLogger>& logger) override;
  void addAsyncLogger(std::shared_ptr<VSPAsyncLogger> logger) override;
  void removeAsyncLogger(
      const std::shared_ptr<VSPAsyncLogger>& logger) override;

  // Removes the forwarding logger for good; a second call does nothing.
  void stopForwardingMessagesToPackageLogger() override;
  bool captureCallStack() const override { return capture_call_stack_; }
  void setCaptureCallStack(bool capture) override {
    capture_call_stack_ = capture;
  }
  bool captureCallStackAddresses() const override {
    return capture_call_stack_addresses_;
  }
  void setCaptureCallStackAddresses(bool addresses) override {
    capture_call_stack_addresses_ = addresses;
  }

  // The current members (null when there are none and never were).
  Set<const VSPLogFilter> filters() const;
  Set<VSPSyncLogger> syncLoggers() const;
  Set<VSPAsyncLogger> asyncLoggers() const;
  std::shared_ptr<VSPForwardingLogger> forwardingLogger() const;
  const std::shared_ptr<platform::SerialQueue>& loggingQueue() const {
    return logging_queue_;
  }

 private:
  mutable absl::Mutex mu_;
  Set<const VSPLogFilter> filters_ ABSL_GUARDED_BY(mu_);
  Set<VSPSyncLogger> sync_loggers_ ABSL_GUARDED_BY(mu_);
  Set<VSPAsyncLogger> async_loggers_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<VSPForwardingLogger> forwarding_logger_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> capture_call_stack_{true};
  std::atomic<bool> capture_call_stack_addresses_{true};
  const std::shared_ptr<platform::SerialQueue> logging_queue_;
};

#endif  // SHARED_LOGGING_VSPLOGMULTIPLEXER_H_
