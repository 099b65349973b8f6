/*
 * Tests the Log entry in two ways. LogTest adds a MessageRecorder to the shared multiplexer for
 * each test and replaces the package's shared logger with a capturing one, then checks the fields
 * of the recorded messages. LogSetUpTest covers addToLoggingSystem, dumpLogs and getLocalLogs,
 * whose once-made loggers and switch last for the process. So each of those cases runs in an
 * EXPECT_EXIT child with its own home and main bundle, and checks each step with Require.
 */
#include "iPhone/Shared/Subscriptions/Analytics/Log.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/thread.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "platform/system_log/system_log_capture.h"
#include "testing/temp_dir.h"

namespace analytics {
namespace {

using logging_testing::MessageRecorder;

class LogTest : public ::testing::Test {
 protected:
  // The recorder is added here and removed in the destructor, so it sees only this test's lines.
  LogTest() { VSPLogMultiplexer::sharedInstance()->addSyncLogger(recorder_); }
  ~LogTest() override {
    VSPLogMultiplexer::sharedInstance()->removeSyncLogger(recorder_);
  }

  platform::logger::ScopedSharedLogger quiet_{
      std::make_shared<platform::logger::CapturingLogger>()};
  std::shared_ptr<MessageRecorder> recorder_ =
      std::make_shared<MessageRecorder>();
};

// Both lines record Log's fixed file, function and line, not this test's, and the expected levels
// differ for info and error.
TEST_F(LogTest, LinesRecordTheModulesOwnPlaceAndComponent) {
  Log::info([] { return logging::LogMessage("connected"); });
  Log::error([] { return logging::LogMessage("failed"); });
  const std::vector<VSPLogMessage::Ptr> messages = recorder_->messages();
  ASSERT_EQ(messages.size(), 2u);
  struct Expected {
    VSPLogLevel level;
    const char* function;
    uint64_t line;
    const char* text;
  };
  const Expected expected[] = {{2, "info(_:)", 72, "connected"},
                               {3, "error(_:)", 63, "failed"}};
  for (size_t i = 0; i < messages.size(); ++i) {
    const VSPLogMessage& message = *messages[i];
    EXPECT_EQ(message.level(), expected[i].level);
    EXPECT_EQ(message.file(), "iPhone/Shared/Subscriptions/Analytics/Log");
    EXPECT_EQ(message.function(), expected[i].function);
    EXPECT_EQ(message.line(), expected[i].line);
    EXPECT_EQ(message.formattedString(), expected[i].text);
    ASSERT_NE(message.logMetadata(), nullptr);
    EXPECT_EQ(message.logMetadata()->component(), "VantorLumora");
    EXPECT_EQ(message.logMetadata()->properties().size(), 1u);
    EXPECT_EQ(message.callstack(), nullptr);
    // Matches the test's own thread name, because Send reads it on the calling thread.
    EXPECT_EQ(message.threadName(), platform::CurrentThreadName());
  }
}

// debug and a passing assert never call the callback (made stays 0) and log nothing. A failing
// assert calls it once and logs one error line with assert's function and line.
TEST_F(LogTest, AssertAndDebug) {
  int made = 0;
  auto message = [&] {
    ++made;
    return logging::LogMessage("broken");
  };
  Log::debug(message);
  Log::assert_([] { return true; }, message);
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(recorder_->messages().empty());
  Log::assert_([] { return false; }, message);
  EXPECT_EQ(made, 1);
  const std::vector<VSPLogMessage::Ptr> messages = recorder_->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->level(), VSPLogLevelError);
  EXPECT_EQ(messages[0]->function(), "assert(_:_:)");
  EXPECT_EQ(messages[0]->line(), 93u);
}

// The module's once-made loggers and the switch last for the process: the
// set-up runs in a child, which reports what it saw on stderr and exits 0 when
// all was as expected.
class LogSetUpTest : public ::testing::Test {
 protected:
  // _exit ends the child at once with code 1, skipping destructors and exit handlers. The reason
  // goes to stderr, where the death-test output shows it.
  static void Require(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "unexpected: %s\n", what.c_str());
    _exit(1);
  }

  vt_testing::ScopedTempDir temp_;
};

TEST_F(LogSetUpTest, LinesGoToTheSystemLogAndTheLogFile) {
  auto child = [this] {
    platform::ScopedHomeDirectory home(temp_.path());
    platform::ScopedMainBundle bundle{
        platform::Bundle(platform::Value::Dictionary{
            {"CFBundleIdentifier", platform::Value("com.vantor.test")}})};
    // The home and bundle are set first, so the file logger made by the next call writes under the
    // temporary folder.
    platform::ScopedSystemLogCapture system_log;
    Log::addToLoggingSystem();
    Log::info([] { return logging::LogMessage("hello"); });
    // The logger package's lines come in too.
    platform::logger::Log(platform::logger::Level::kError, "pkg", "from %@",
                          std::string("package"));

    const std::string current =
        temp_.Child(".cache/com.vantor.test.logsRepo/current.log");
    const std::string contents = platform::FileManager::defaultManager()
                                     .contentsAtPath(current)
                                     .value_or("");
    Require(std::regex_match(
                contents,
                std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000 "
                           "\\[INFO\\] info\\(_:\\):72: hello\n"
                           ".* \\[ERROR\\] pkg:0: from package\n")),
            "file: " + contents);
    const std::vector<std::string> texts = system_log.texts();
    // The system log gets the level and function but no date or line.
    Require(texts.size() == 2 && texts[0] == "[INFO] info(_:): hello" &&
                texts[1] == "[ERROR] pkg: from package",
            "system log");
    Require(system_log.records()[0].category == "VantorLumora", "category");
    // The fresh home has no previous file, so the joined text equals the current file alone.
    Require(Log::getLocalLogs() == contents, "local logs");
    Log::dumpLogs();
    // After the dump both files are gone or empty, so the joined text is "".
    Require(Log::getLocalLogs() == "", "after dump");
    Log::info([] { return logging::LogMessage("again"); });
    Require(absl::EndsWith(*Log::getLocalLogs(), ": again\n"), "after dump");
    // Exiting with _exit keeps the scoped objects' destructors from running in the child, so the
    // parent judges by the exit code alone.
    _exit(0);
  };
  // The empty pattern matches any stderr output.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A file at ".cache" makes the file logger fail. The package logger then captures exactly two
// lines: the creation failure and getLocalLogs' refusal, while dumpLogs adds none.
TEST_F(LogSetUpTest, WithoutAFileLoggerTheOperationsSayWhy) {
  auto child = [this] {
    platform::ScopedHomeDirectory home(temp_.path());
    platform::ScopedMainBundle bundle{
        platform::Bundle(platform::Value::Dictionary{
            {"CFBundleIdentifier", platform::Value("com.vantor.test")}})};
    // Nothing can be made under a Caches "folder" that is a file.
    Require(platform::FileManager::defaultManager().createFileAtPath(
                temp_.Child(".cache"), "x"),
            "blocker");
    auto package = std::make_shared<platform::logger::CapturingLogger>();
    platform::logger::ScopedSharedLogger shared(package);
    // This first call makes the file logger and logs why it failed.
    Require(Log::Constants::fileLogger() == nullptr, "no file logger");
    Require(Log::getLocalLogs() == std::nullopt, "no logs");
    Log::dumpLogs();
    const std::vector<std::string> texts = package->texts();
    Require(texts.size() == 2, "two lines");
    Require(absl::StartsWith(texts[0],
                             "error(_:) Unable to create file logger: Error "
                             "Domain=platform.file"),
            texts[0]);
    Require(absl::EndsWith(texts[0], "."), texts[0]);
    Require(texts[1] ==
                "error(_:) Cannot instantiate VSPFileLogger, skip getting "
                "local logs.",
            texts[1]);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The file logger is made while its folder exists. Then the whole ".cache" tree is removed, so the
// dump cannot make the new current file and logs the posix-domain error.
TEST_F(LogSetUpTest, AFailedClearIsLogged) {
  auto child = [this] {
    platform::ScopedHomeDirectory home(temp_.path());
    platform::ScopedMainBundle bundle{
        platform::Bundle(platform::Value::Dictionary{
            {"CFBundleIdentifier", platform::Value("com.vantor.test")}})};
    auto package = std::make_shared<platform::logger::CapturingLogger>();
    platform::logger::ScopedSharedLogger shared(package);
    // Must come before the removal, since this call is what makes the file logger and its folder.
    Require(Log::Constants::fileLogger() != nullptr, "file logger");
    // The folder goes away under the logger: the clear cannot make the file.
    Require(platform::FileManager::defaultManager().removeItemAtPath(
                temp_.Child(".cache")) == nullptr,
            "remove");
    Log::dumpLogs();
    const std::vector<std::string> texts = package->texts();
    Require(texts.size() == 1 &&
                absl::StartsWith(texts[0],
                                 "error(_:) Unable to clear logs: Error "
                                 "Domain=platform.posix Code=2"),
            texts.empty() ? "nothing" : texts[0]);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace analytics
