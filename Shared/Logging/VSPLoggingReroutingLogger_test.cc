/*
 * Tests the rerouting logger. Making one stops the multiplexer's forwarding and sets an
 * error-level stack-trace filter. Package lines become messages with mapped levels and fields, and
 * call stacks follow both the filter and the multiplexer's flags. Non-null package output parts
 * are refused with an exception, and the switch function routes package lines into the shared
 * multiplexer. Each fixture test reads back what a MessageRecorder, added as a sync logger of its
 * own multiplexer, received.
 */
#include "Shared/Logging/VSPLoggingReroutingLogger.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/message_recorder_test_util.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/exception.h"
#include "platform/foundation/thread.h"
#include "platform/logger/minimum_level_filter.h"
#include "platform/logger/shared_logger.h"
#include "platform/logger/standard_formatter.h"
#include "platform/logger/writers.h"

namespace {

using platform::logger::Level;

using logging_testing::MessageRecorder;

class VSPLoggingReroutingLoggerTest : public ::testing::Test {
 protected:
  // The recorder is added in the constructor, so it gets every message the test causes.
  VSPLoggingReroutingLoggerTest() { multiplexer_->addSyncLogger(recorder_); }

  std::shared_ptr<VSPLogMultiplexer> multiplexer_ =
      std::make_shared<VSPLogMultiplexer>();
  std::shared_ptr<MessageRecorder> recorder_ =
      std::make_shared<MessageRecorder>();
};

TEST_F(VSPLoggingReroutingLoggerTest, MakingOneStopsTheForwardingFirst) {
  // No multiplexer gives no logger.
  EXPECT_EQ(VSPLoggingReroutingLogger::initWithLogMultiplexer(nullptr),
            nullptr);
  ASSERT_NE(multiplexer_->forwardingLogger(), nullptr);
  auto logger = VSPLoggingReroutingLogger::initWithLogMultiplexer(multiplexer_);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(multiplexer_->forwardingLogger(), nullptr);
  EXPECT_EQ(logger->logMultiplexer(), multiplexer_);
  const auto* filter =
      dynamic_cast<const platform::logger::MinimumLevelFilter*>(
          logger->stackTraceFilter().get());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->minimumLevel(), Level::kError);
}

TEST_F(VSPLoggingReroutingLoggerTest, PackageLinesBecomeStructuredMessages) {
  auto logger = VSPLoggingReroutingLogger::initWithLogMultiplexer(multiplexer_);
  struct Case {
    Level package_level;
    VSPLogLevel level;
  };
  // Unspecified (0), assert and the out-of-range 9 all become fault, and the last case spells
  // fault as the raw number 4.
  const std::vector<Case> cases = {{Level::kUnspecified, VSPLogLevelFault},
                                   {Level::kDebug, VSPLogLevelDebug},
                                   {Level::kInfo, VSPLogLevelInfo},
                                   {Level::kError, VSPLogLevelError},
                                   {Level::kAssert, VSPLogLevelFault},
                                   {static_cast<Level>(9), 4}};
  for (const Case& c : cases)
    logger->log(c.package_level, "-[RVClient refresh]", "code %d", 7);
  // A null function becomes a message with no function.
  logger->log(Level::kInfo, nullptr, "no function");

  const std::vector<VSPLogMessage::Ptr> messages = recorder_->messages();
  ASSERT_EQ(messages.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(messages[i]->level(), cases[i].level) << i;
  // Index 2 is the info case in the table above.
  const VSPLogMessage& info = *messages[2];
  EXPECT_EQ(info.format(), "code %d");
  EXPECT_EQ(info.formattedString(), "code 7");
  EXPECT_EQ(info.file(), std::nullopt);
  EXPECT_EQ(info.function(), "-[RVClient refresh]");
  EXPECT_EQ(info.line(), 0u);
  EXPECT_EQ(info.threadName(), platform::CurrentThreadName());
  EXPECT_EQ(info.safeParameters(), std::nullopt);
  EXPECT_EQ(info.logMetadata(), nullptr);
  EXPECT_EQ(messages.back()->function(), std::nullopt);

  // The stack-trace filter (error and above by default) decides on a stack.
  EXPECT_EQ(messages[1]->callstack(), nullptr);
  EXPECT_EQ(messages[2]->callstack(), nullptr);
  // The error line gets an address stack because the multiplexer captures addresses by default.
  EXPECT_NE(dynamic_cast<const VSPLogAddressCallstack*>(
                messages[3]->callstack().get()),
            nullptr);
  EXPECT_NE(messages[4]->callstack(), nullptr);
  EXPECT_EQ(messages[0]->callstack(), nullptr);  // unspecified is below error
}

// The multiplexer's flags are read per line. With addresses off the stack is symbolic, and with
// capture off there is none. A logger without a filter gets none even when capture is back on.
TEST_F(VSPLoggingReroutingLoggerTest, CallStacksFollowTheMultiplexersFlags) {
  auto logger = VSPLoggingReroutingLogger::initWithLogMultiplexer(multiplexer_);
  multiplexer_->setCaptureCallStackAddresses(false);
  logger->log(Level::kAssert, "f", "symbols");
  multiplexer_->setCaptureCallStack(false);
  logger->log(Level::kAssert, "f", "none");
  auto without_filter =
      VSPLoggingReroutingLogger::initWithLogMultiplexer(multiplexer_, nullptr);
  multiplexer_->setCaptureCallStack(true);
  without_filter->log(Level::kAssert, "f", "no filter");

  const std::vector<VSPLogMessage::Ptr> messages = recorder_->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(dynamic_cast<const VSPLogSymbolCallstack*>(
                messages[0]->callstack().get()),
            nullptr);
  EXPECT_EQ(messages[1]->callstack(), nullptr);
  EXPECT_EQ(messages[2]->callstack(), nullptr);
}

TEST_F(VSPLoggingReroutingLoggerTest, PackageOutputPartsAreRefused) {
  auto logger = VSPLoggingReroutingLogger::initWithLogMultiplexer(multiplexer_);
  // None is accepted by every setter and leaves the getters at none.
  logger->setWriter(nullptr);
  logger->setFormatter(nullptr);
  logger->setFilter(nullptr);
  EXPECT_EQ(logger->writer(), nullptr);
  EXPECT_EQ(logger->formatter(), nullptr);
  EXPECT_EQ(logger->filter(), nullptr);
  EXPECT_THROW(
      logger->setWriter(std::make_shared<platform::logger::StderrWriter>()),
      platform::Exception);
  EXPECT_THROW(logger->setFormatter(
                   std::make_shared<platform::logger::StandardFormatter>()),
               platform::Exception);
  // A refused filter raises an internal-inconsistency exception whose reason names the filter, and
  // it leaves the filter at none.
  try {
    logger->setFilter(
        std::make_shared<platform::logger::MinimumLevelFilter>(Level::kInfo));
    FAIL() << "accepted a filter";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), platform::kInternalInconsistencyException);
    EXPECT_THAT(exception.reason(), ::testing::HasSubstr("filter"));
  }
  EXPECT_EQ(logger->filter(), nullptr);
}

// The switch changes the process's shared multiplexer and logger for good, so
// it runs in a child process.
TEST(VSPAppSwitchToVSPLoggerTest, PackageLinesFlowIntoTheSharedMultiplexer) {
  // Runs only in the child. The checks are folded into one exit code, because _exit ends the child
  // at once without running destructors or exit handlers, and the parent sees only that code.
  auto switch_and_log = [] {
    auto recorder = std::make_shared<MessageRecorder>();
    const auto& shared = VSPLogMultiplexer::sharedInstance();
    shared->addSyncLogger(recorder);
    // The recorder is added before the switch, so it gets the one package line, formatted as
    // "hello 3".
    VSPAppSwitchToVSPLogger();
    auto rerouting = std::dynamic_pointer_cast<VSPLoggingReroutingLogger>(
        platform::logger::SharedLogger());
    platform::logger::Log(Level::kInfo, "fn", "hello %d", 3);
    // No line comes back to the package: the forwarding logger is gone.
    const bool ok = rerouting != nullptr &&
                    rerouting->logMultiplexer() == shared &&
                    shared->forwardingLogger() == nullptr &&
                    recorder->messages().size() == 1 &&
                    recorder->messages()[0]->formattedString() == "hello 3";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(switch_and_log(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
