/*
 * Tests the log multiplexer through its public calls. At first its only sync logger is a
 * forwarding logger that passes each message to the logger package's shared logger, which the
 * fixture replaces with a capturing one. Global filters and each logger's own filter decide every
 * delivery: sync loggers run on the thread that logs, and async ones run on their own queue.
 * Membership sets are replaced rather than edited, ignore null and duplicates, and may change from
 * inside a delivery or from another thread. Tests that involve async loggers call Drain before
 * reading what was recorded.
 */
#include "Shared/Logging/VSPLogMultiplexer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"

namespace {

using platform::logger::CapturingLogger;
using platform::logger::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

VSPLogMessage::Ptr Message(const std::string& text,
                           VSPLogLevel level = VSPLogLevelInfo) {
  return std::make_shared<const VSPLogMessage>(
      level, "%@", text, "file.cc", "function", 7, std::nullopt, std::nullopt,
      nullptr, std::nullopt, nullptr);
}

// Records the texts it gets; may run an action on each.
class Recorder {
 public:
  std::vector<std::string> texts() const {
    absl::MutexLock lock(&mu_);
    return texts_;
  }

 protected:
  // Stores the formatted string, or "" when there is none. The lock is needed because sync loggers
  // may be called from several threads at once.
  void Record(const VSPLogMessage::Ptr& message) {
    absl::MutexLock lock(&mu_);
    texts_.push_back(message->formattedString().value_or(""));
  }

 private:
  // Mutable so that the const texts() can lock it and return a copy taken under the lock.
  mutable absl::Mutex mu_;
  std::vector<std::string> texts_ ABSL_GUARDED_BY(mu_);
};

class SyncRecorder final : public VSPSyncLogger, public Recorder {
 public:
  explicit SyncRecorder(std::shared_ptr<const VSPLogFilter> filter = nullptr)
      : filter_(std::move(filter)) {}
  // Runs on_log after recording, so the message that triggers the action is already in texts()
  // when the action changes the multiplexer.
  void logWithMessage(const VSPLogMessage::Ptr& message) override {
    Record(message);
    if (on_log) on_log();
  }
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  std::function<void()> on_log;  // set before logging starts

 private:
  const std::shared_ptr<const VSPLogFilter> filter_;
};

class AsyncRecorder final : public VSPAsyncLogger, public Recorder {
 public:
  AsyncRecorder(std::shared_ptr<platform::Queue> queue,
                std::shared_ptr<const VSPLogFilter> filter = nullptr)
      : queue_(std::move(queue)), filter_(std::move(filter)) {}
  void logWithMessage(const VSPLogMessage::Ptr& message) override {
    // Fails the test unless the delivery runs on the queue this recorder answers. The queueless
    // recorder must never get here, and its texts stay empty.
    EXPECT_TRUE(queue_ != nullptr && queue_->IsCurrent());
    Record(message);
  }
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return filter_;
  }
  std::shared_ptr<platform::Queue> operationQueue() const override {
    return queue_;
  }

 private:
  const std::shared_ptr<platform::Queue> queue_;
  const std::shared_ptr<const VSPLogFilter> filter_;
};

class VSPLogMultiplexerTest : public ::testing::Test {
 protected:
  // Waits until the asynchronous deliveries of what was logged so far ran.
  void Drain() {
    // The multiplexer's queue is synced before queue_, so work that reaches queue_ by way of the
    // multiplexer's queue is already enqueued when queue_ is synced.
    multiplexer_->loggingQueue()->Sync([] {});
    queue_->Sync([] {});
  }

  // Declared before shared_, and members initialize in declaration order, so the capturing logger
  // exists when shared_ takes it. The tests read the package's output back from it.
  std::shared_ptr<CapturingLogger> package_ =
      std::make_shared<CapturingLogger>();
  platform::logger::ScopedSharedLogger shared_{package_};
  // A fresh multiplexer for each test, so no test sees another's loggers, filters or flags.
  std::shared_ptr<VSPLogMultiplexer> multiplexer_ =
      std::make_shared<VSPLogMultiplexer>();
  std::shared_ptr<platform::SerialQueue> queue_ =
      platform::SerialQueue::Create("async logger");
};

TEST_F(VSPLogMultiplexerTest, AtFirstMessagesGoOnlyToTheLoggerPackage) {
  // With no members, the filter and async-logger sets are null rather than empty.
  EXPECT_EQ(multiplexer_->filters(), nullptr);
  EXPECT_EQ(multiplexer_->asyncLoggers(), nullptr);
  ASSERT_NE(multiplexer_->syncLoggers(), nullptr);
  EXPECT_THAT(*multiplexer_->syncLoggers(),
              ElementsAre(multiplexer_->forwardingLogger()));
  EXPECT_TRUE(multiplexer_->captureCallStack());
  EXPECT_TRUE(multiplexer_->captureCallStackAddresses());
  EXPECT_EQ(multiplexer_->loggingQueue()->label(), "VSPLogMultiplexer");

  // Levels 1 to 4 map to debug, info, error and assert. Both 0 and the out-of-range 5 map to
  // unspecified, as the expected list below shows.
  for (VSPLogLevel level : {0, 1, 2, 3, 4, 5})
    multiplexer_->logWithMessage(Message("text %d", level));
  const std::vector<CapturingLogger::Call> calls = package_->calls();
  ASSERT_EQ(calls.size(), 6u);
  // The text is the format's one argument, never the format itself.
  EXPECT_EQ(calls[0].format, "%@");
  EXPECT_THAT(calls[0].arguments, ElementsAre("text %d"));
  EXPECT_EQ(calls[0].text, "text %d");
  EXPECT_EQ(calls[0].function, "function");
  std::vector<Level> levels;
  for (const auto& call : calls) levels.push_back(call.level);
  EXPECT_THAT(levels,
              ElementsAre(Level::kUnspecified, Level::kDebug, Level::kInfo,
                          Level::kError, Level::kAssert, Level::kUnspecified));
}

// A message with no format, text, file or function reaches the package with no function and the
// text "(null)".
TEST_F(VSPLogMultiplexerTest, AMessageWithoutTextOrFunctionIsForwardedAsNull) {
  multiplexer_->logWithMessage(std::make_shared<const VSPLogMessage>(
      VSPLogLevelError, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      0, std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr));
  const std::vector<CapturingLogger::Call> calls = package_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, std::nullopt);
  EXPECT_EQ(calls[0].text, "(null)");
}

TEST_F(VSPLogMultiplexerTest, DispatchMatrix) {
  // Five loggers cover each combination: plain sync, sync with its own error-level filter, async,
  // async with its own filter, and async with no queue.
  auto plain = std::make_shared<SyncRecorder>();
  auto picky = std::make_shared<SyncRecorder>(
      std::make_shared<VSPLogMinimumLevelFilter>(VSPLogLevelError));
  auto async = std::make_shared<AsyncRecorder>(queue_);
  auto async_picky = std::make_shared<AsyncRecorder>(
      queue_, std::make_shared<VSPLogMinimumLevelFilter>(VSPLogLevelError));
  auto queueless = std::make_shared<AsyncRecorder>(nullptr);
  multiplexer_->addSyncLogger(plain);
  multiplexer_->addSyncLogger(picky);
  multiplexer_->addAsyncLogger(async);
  multiplexer_->addAsyncLogger(async_picky);
  multiplexer_->addAsyncLogger(queueless);

  // Info passes only the two unfiltered loggers, while error passes every logger that has a queue.
  // The package gets both, so it has 2 calls.
  multiplexer_->logWithMessage(Message("info", VSPLogLevelInfo));
  multiplexer_->logWithMessage(Message("error", VSPLogLevelError));
  Drain();
  EXPECT_THAT(plain->texts(), ElementsAre("info", "error"));
  EXPECT_THAT(picky->texts(), ElementsAre("error"));
  EXPECT_THAT(async->texts(), ElementsAre("info", "error"));
  EXPECT_THAT(async_picky->texts(), ElementsAre("error"));
  EXPECT_THAT(queueless->texts(), IsEmpty());
  EXPECT_EQ(package_->calls().size(), 2u);

  // A global filter that drops everything stops every delivery.
  auto drop_all = std::make_shared<VSPLogDropAllFilter>();
  // Blocks even a fault message, including the forwarding to the package, whose count stays at 2.
  multiplexer_->addLogFilter(drop_all);
  multiplexer_->logWithMessage(Message("dropped", VSPLogLevelFault));
  Drain();
  EXPECT_EQ(plain->texts().size(), 2u);
  EXPECT_EQ(async->texts().size(), 2u);
  EXPECT_EQ(package_->calls().size(), 2u);

  // Every global filter must allow.
  multiplexer_->removeLogFilter(drop_all);
  // The no-filter filter allows everything, but the error-level one rejects "low". So only "high"
  // is delivered, which shows that every global filter must agree.
  multiplexer_->addLogFilter(std::make_shared<VSPLogNoFilter>());
  multiplexer_->addLogFilter(
      std::make_shared<VSPLogMinimumLevelFilter>(VSPLogLevelError));
  multiplexer_->logWithMessage(Message("low", VSPLogLevelInfo));
  multiplexer_->logWithMessage(Message("high", VSPLogLevelFault));
  Drain();
  EXPECT_THAT(plain->texts(), ElementsAre("info", "error", "high"));
  EXPECT_THAT(async->texts(), ElementsAre("info", "error", "high"));
}

// The second add of the same logger leaves one entry, so "once" is recorded once. The sync set has
// 2 members: the forwarding logger and this logger. Adding null changes nothing, null sets stay
// null, and logging null delivers nothing.
TEST_F(VSPLogMultiplexerTest, SetsHoldEachMemberOnceAndIgnoreNull) {
  auto logger = std::make_shared<SyncRecorder>();
  multiplexer_->addSyncLogger(logger);
  multiplexer_->addSyncLogger(logger);
  multiplexer_->addSyncLogger(nullptr);
  multiplexer_->addAsyncLogger(nullptr);
  multiplexer_->addLogFilter(nullptr);
  multiplexer_->logWithMessage(nullptr);
  multiplexer_->logWithMessage(Message("once"));
  EXPECT_THAT(logger->texts(), ElementsAre("once"));
  EXPECT_EQ(multiplexer_->syncLoggers()->size(), 2u);
  EXPECT_EQ(multiplexer_->filters(), nullptr);
  EXPECT_EQ(multiplexer_->asyncLoggers(), nullptr);
}

TEST_F(VSPLogMultiplexerTest, RemovingLeavesOtherMembersAndNoneStaysNone) {
  auto a = std::make_shared<SyncRecorder>();
  auto b = std::make_shared<SyncRecorder>();
  multiplexer_->addSyncLogger(a);
  // Held so the test can check that later removals replace the set instead of editing it.
  const auto before = multiplexer_->syncLoggers();
  // Removing a logger that isn't a member leaves the set equal to before.
  multiplexer_->removeSyncLogger(b);  // not a member
  EXPECT_EQ(*multiplexer_->syncLoggers(), *before);
  multiplexer_->removeSyncLogger(a);
  EXPECT_THAT(*multiplexer_->syncLoggers(),
              ElementsAre(multiplexer_->forwardingLogger()));
  // A set read earlier is never changed in place.
  EXPECT_EQ(before->size(), 2u);

  // Removing from an empty set leaves it null, not an empty set.
  multiplexer_->removeAsyncLogger(std::make_shared<AsyncRecorder>(queue_));
  multiplexer_->removeLogFilter(std::make_shared<VSPLogNoFilter>());
  EXPECT_EQ(multiplexer_->asyncLoggers(), nullptr);
  EXPECT_EQ(multiplexer_->filters(), nullptr);
}

TEST_F(VSPLogMultiplexerTest, AfterStopForwardingNobodyReceives) {
  // Stopping twice is harmless. Afterwards the forwarding logger is null and the sync set is
  // empty, not null.
  multiplexer_->stopForwardingMessagesToPackageLogger();
  multiplexer_->stopForwardingMessagesToPackageLogger();
  EXPECT_EQ(multiplexer_->forwardingLogger(), nullptr);
  EXPECT_THAT(*multiplexer_->syncLoggers(), IsEmpty());
  multiplexer_->logWithMessage(Message("lost"));
  Drain();
  EXPECT_THAT(package_->calls(), IsEmpty());
}

TEST_F(VSPLogMultiplexerTest, LoggersChangeTheSetsFromInsideADelivery) {
  auto late = std::make_shared<SyncRecorder>();
  auto once = std::make_shared<SyncRecorder>();
  // On its first message, `once` adds `late` and removes itself: both apply
  // from the next message on.
  once->on_log = [this, late, weak = std::weak_ptr<SyncRecorder>(once)] {
    multiplexer_->addSyncLogger(late);
    multiplexer_->addAsyncLogger(std::make_shared<AsyncRecorder>(queue_));
    multiplexer_->removeSyncLogger(weak.lock());
  };
  multiplexer_->addSyncLogger(once);
  // The changes made during "first" don't alter that delivery: late doesn't get "first", and once
  // doesn't get "second".
  multiplexer_->logWithMessage(Message("first"));
  multiplexer_->logWithMessage(Message("second"));
  EXPECT_THAT(once->texts(), ElementsAre("first"));
  EXPECT_THAT(late->texts(), ElementsAre("second"));
}

TEST_F(VSPLogMultiplexerTest, ConcurrentLoggingAndMembershipChanges) {
  // Forwarding is stopped so that only the two recorders receive the 800 messages.
  multiplexer_->stopForwardingMessagesToPackageLogger();
  auto steady = std::make_shared<SyncRecorder>();
  auto async = std::make_shared<AsyncRecorder>(queue_);
  multiplexer_->addSyncLogger(steady);
  multiplexer_->addAsyncLogger(async);
  std::atomic<bool> stop{false};
  // Keeps replacing the sync-logger and filter sets for as long as the logging threads run. The
  // stop flag is set only after every logging thread has joined.
  std::thread churn([&] {
    while (!stop) {
      auto transient = std::make_shared<SyncRecorder>();
      auto filter = std::make_shared<const VSPLogNoFilter>();
      multiplexer_->addSyncLogger(transient);
      multiplexer_->addLogFilter(filter);
      multiplexer_->removeSyncLogger(transient);
      multiplexer_->removeLogFilter(filter);
    }
  });
  std::vector<std::thread> loggers;
  // 8 threads times 100 messages gives 800, and each steady member must get every one of them,
  // with no message lost or repeated while the sets are swapped.
  for (int t = 0; t < 8; ++t) {
    loggers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) multiplexer_->logWithMessage(Message("x"));
    });
  }
  for (std::thread& thread : loggers) thread.join();
  stop = true;
  churn.join();
  Drain();
  EXPECT_EQ(steady->texts().size(), 800u);
  EXPECT_EQ(async->texts().size(), 800u);
}

}  // namespace
