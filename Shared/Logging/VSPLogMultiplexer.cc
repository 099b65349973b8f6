/*
 * Fans each log message out to registered loggers. logWithMessage copies the filter and logger
 * sets under the lock, drops the message if any global filter rejects it, then queues asynchronous
 * delivery and calls the synchronous loggers on the caller's thread. Each set is a shared,
 * never-modified vector that is replaced on every add or remove, so a copy taken under the lock
 * stays valid after the lock drops, even if loggers change the sets while logging. The forwarding
 * logger sends message text to the logger package.
 */
#include "Shared/Logging/VSPLogMultiplexer.h"

#include <algorithm>
#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "platform/logger/level.h"

namespace {

template <typename T>
using Set = VSPLogMultiplexer::Set<T>;

// The set plus `member`; the same set when it is already in.
template <typename T>
Set<T> Adding(const Set<T>& set, std::shared_ptr<T> member) {
  // A null set, one that has never had a member, becomes a one-element vector.
  if (set == nullptr)
    return std::make_shared<const std::vector<std::shared_ptr<T>>>(
        1, std::move(member));
  // Duplicates are found by pointer identity, and the existing set comes back as it is, without a
  // copy.
  if (std::find(set->begin(), set->end(), member) != set->end()) return set;
  // A fresh vector is built instead of appending, so snapshots already handed out never change.
  auto copy = std::make_shared<std::vector<std::shared_ptr<T>>>(*set);
  copy->push_back(std::move(member));
  return copy;
}

// A copy of the set without `member`; none stays none.
template <typename T>
Set<T> Removing(const Set<T>& set, const std::shared_ptr<T>& member) {
  if (set == nullptr) return nullptr;
  // Always returns a new, possibly empty vector, even when `member` was not there, so a set that
  // once had members never goes back to null.
  auto copy = std::make_shared<std::vector<std::shared_ptr<T>>>(*set);
  copy->erase(std::remove(copy->begin(), copy->end(), member), copy->end());
  return copy;
}

}  // namespace

void VSPForwardingLogger::logWithMessage(const VSPLogMessage::Ptr& message) {
  if (message == nullptr) return;
  const VSPLogLevel level = message->level();
  // Levels from Debug through Fault are passed on by their number; any other value goes as
  // kUnspecified.
  const auto package_level =
      level >= VSPLogLevelDebug && level <= VSPLogLevelFault
          ? static_cast<platform::logger::Level>(level)
          : platform::logger::Level::kUnspecified;
  const std::optional<std::string>& function = message->function();
  const std::optional<std::string>& text = message->formattedString();
  // The text goes as an argument, never as a format.
  if (text.has_value()) {
    LogToPackageLogger(package_level,
                       function.has_value() ? function->c_str() : nullptr, "%@",
                       *text);
  } else {
    // With no formatted text, a null argument is passed under the same "%@" format.
    LogToPackageLogger(package_level,
                       function.has_value() ? function->c_str() : nullptr, "%@",
                       nullptr);
  }
}

const std::shared_ptr<VSPLogMultiplexer>& VSPLogMultiplexer::sharedInstance() {
  // The pointer is heap-allocated and never freed, so the instance outlives static destruction;
  // function-local static initialization runs once even under concurrent first calls.
  static const auto* instance = new std::shared_ptr<VSPLogMultiplexer>(
      std::make_shared<VSPLogMultiplexer>());
  return *instance;
}

VSPLogMultiplexer::VSPLogMultiplexer()
    : logging_queue_(platform::SerialQueue::Create("VSPLogMultiplexer")) {
  // The lock satisfies the ABSL_GUARDED_BY annotations on the members set here.
  absl::MutexLock lock(&mu_);
  forwarding_logger_ = std::make_shared<VSPForwardingLogger>();
  sync_loggers_ = Adding<VSPSyncLogger>(nullptr, forwarding_logger_);
}

VSPLogMultiplexer::~VSPLogMultiplexer() = default;

void VSPLogMultiplexer::logWithMessage(const VSPLogMessage::Ptr& message) {
  if (message == nullptr) return;
  Set<const VSPLogFilter> filters;
  Set<VSPSyncLogger> sync_loggers;
  Set<VSPAsyncLogger> async_loggers;
  {
    absl::MutexLock lock(&mu_);
    filters = filters_;
    sync_loggers = sync_loggers_;
    async_loggers = async_loggers_;
  }
  if (filters != nullptr) {
    for (const auto& filter : *filters) {
      // One rejecting global filter drops the message for every logger, synchronous and
      // asynchronous.
      if (!filter->allowLogMessage(*message)) return;
    }
  }
  // Asynchronous delivery is queued before the synchronous loop runs, so it may proceed at the
  // same time as the synchronous loggers. The lambda holds `message` and the snapshot alive until
  // it runs.
  logging_queue_->Async([async_loggers = std::move(async_loggers), message] {
    if (async_loggers == nullptr) return;
    for (const auto& logger : *async_loggers) {
      std::shared_ptr<platform::Queue> queue = logger->operationQueue();
      // A logger without an operation queue is skipped.
      if (queue == nullptr) continue;
      queue->Async([logger, message] {
        // Each logger's own filter is checked on that logger's queue, at delivery time.
        std::shared_ptr<const VSPLogFilter> filter = logger->filter();
        if (filter == nullptr || filter->allowLogMessage(*message))
          logger->logWithMessage(message);
      });
    }
  });
  if (sync_loggers == nullptr) return;
  for (const auto& logger : *sync_loggers) {
    std::shared_ptr<const VSPLogFilter> filter = logger->filter();
    if (filter == nullptr || filter->allowLogMessage(*message))
      logger->logWithMessage(message);
  }
}

void VSPLogMultiplexer::addLogFilter(
    std::shared_ptr<const VSPLogFilter> filter) {
  // Null members are ignored, here and in every other add and remove call.
  if (filter == nullptr) return;
  absl::MutexLock lock(&mu_);
  filters_ = Adding(filters_, std::move(filter));
}

void VSPLogMultiplexer::removeLogFilter(
    const std::shared_ptr<const VSPLogFilter>& filter) {
  if (filter == nullptr) return;
  absl::MutexLock lock(&mu_);
  filters_ = Removing(filters_, filter);
}

void VSPLogMultiplexer::addSyncLogger(std::shared_ptr<VSPSyncLogger> logger) {
  if (logger == nullptr) return;
  absl::MutexLock lock(&mu_);
  sync_loggers_ = Adding(sync_loggers_, std::move(logger));
}

void VSPLogMultiplexer::removeSyncLogger(
    const std::shared_ptr<VSPSyncLogger>& logger) {
  if (logger == nullptr) return;
  absl::MutexLock lock(&mu_);
  sync_loggers_ = Removing(sync_loggers_, logger);
}

void VSPLogMultiplexer::addAsyncLogger(std::shared_ptr<VSPAsyncLogger> logger) {
  if (logger == nullptr) return;
  absl::MutexLock lock(&mu_);
  async_loggers_ = Adding(async_loggers_, std::move(logger));
}

void VSPLogMultiplexer::removeAsyncLogger(
    const std::shared_ptr<VSPAsyncLogger>& logger) {
  if (logger == nullptr) return;
  absl::MutexLock lock(&mu_);
  async_loggers_ = Removing(async_loggers_, logger);
}

void VSPLogMultiplexer::stopForwardingMessagesToPackageLogger() {
  absl::MutexLock lock(&mu_);
  // Clearing forwarding_logger_ below makes a second call return here.
  if (forwarding_logger_ == nullptr) return;
  sync_loggers_ = Removing<VSPSyncLogger>(sync_loggers_, forwarding_logger_);
  forwarding_logger_ = nullptr;
}

VSPLogMultiplexer::Set<const VSPLogFilter> VSPLogMultiplexer::filters() const {
  absl::MutexLock lock(&mu_);
  // Returns the current snapshot, which the caller can iterate without holding the lock.
  return filters_;
}

VSPLogMultiplexer::Set<VSPSyncLogger> VSPLogMultiplexer::syncLoggers() const {
  absl::MutexLock lock(&mu_);
  return sync_loggers_;
}

VSPLogMultiplexer::Set<VSPAsyncLogger> VSPLogMultiplexer::asyncLoggers() const {
  absl::MutexLock lock(&mu_);
  return async_loggers_;
}

std::shared_ptr<VSPForwardingLogger> VSPLogMultiplexer::forwardingLogger()
    const {
  absl::MutexLock lock(&mu_);
  return forwarding_logger_;
}
