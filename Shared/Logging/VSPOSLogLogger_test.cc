/*
 * Checks the unified-log logger against a captured system log while a main bundle is set for each
 * test. The tests cover the formatter's output, which message levels reach which log types, how a
 * message's component becomes the category, which lines are skipped, the subsystem when the bundle
 * has no identifier, and how VSPSystemLogger wraps an inner logger.
 */
#include "Shared/Logging/VSPOSLogLogger.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/system_log/system_log_capture.h"

namespace {

using platform::OSLogType;
using platform::SystemLogRecord;
using ::testing::ElementsAre;

// Every message has the format "%@" and the given text. The function defaults to "fn", so the
// formatted line reads "fn: <text>" unless the function is empty or absent. Metadata defaults to
// none.
VSPLogMessage::Ptr Message(VSPLogLevel level, std::optional<std::string> text,
                           std::optional<std::string> function = "fn",
                           VSPLogMetadata::Ptr metadata = nullptr) {
  return std::make_shared<const VSPLogMessage>(
      level, "%@", std::move(text), "f.cc", std::move(function), 1,
      std::nullopt, std::nullopt, nullptr, std::nullopt, std::move(metadata));
}

// Each test gets a bundle with an identifier and its own capture, both held for the test's
// lifetime, so records never carry over from one test to the next.
class VSPOSLogLoggerTest : public ::testing::Test {
 protected:
  platform::ScopedMainBundle bundle_{
      platform::Bundle(platform::Value::Dictionary{
          {"CFBundleIdentifier", platform::Value("com.vantor.test")}})};
  platform::ScopedSystemLogCapture system_log_;
};

// An empty function and an absent one both give the text alone. An absent text still gets the
// function in front of "(null)".
TEST_F(VSPOSLogLoggerTest, FormatterPutsTheFunctionFirst) {
  const VSPOSLogLoggerFormatter formatter;
  EXPECT_EQ(formatter.formattedLogMessage(*Message(2, "text")), "fn: text");
  EXPECT_EQ(formatter.formattedLogMessage(*Message(2, "text", "")), "text");
  EXPECT_EQ(formatter.formattedLogMessage(*Message(2, "text", std::nullopt)),
            "text");
  EXPECT_EQ(formatter.formattedLogMessage(*Message(2, std::nullopt)),
            "fn: (null)");
}

// Six levels go in and exactly four records come out, in level order. The two levels outside
// debug, info, error and fault leave no record.
TEST_F(VSPOSLogLoggerTest, MappedLevelsGoAtTheirTypes) {
  VSPOSLogLogger logger(nullptr, /*mapLevelsToOSLogTypes=*/true);
  EXPECT_EQ(logger.bundleIdentifier(), "com.vantor.test");
  for (VSPLogLevel level : {0, 1, 2, 3, 4, 5})
    logger.logWithMessage(Message(level, "line"));
  std::vector<OSLogType> types;
  for (const SystemLogRecord& record : system_log_.records()) {
    types.push_back(record.type);
    EXPECT_EQ(record.subsystem, "com.vantor.test");
    EXPECT_EQ(record.text, "fn: line");
  }
  EXPECT_THAT(types, ElementsAre(OSLogType::kDebug, OSLogType::kInfo,
                                 OSLogType::kError, OSLogType::kFault));
}

// The empty function keeps "fn: " out of the text, so each record shows only the bracketed level
// name and the text, all at the default type.
TEST_F(VSPOSLogLoggerTest, UnmappedLevelsGoAtTheDefaultTypeBehindTheirName) {
  VSPOSLogLogger logger(nullptr, /*mapLevelsToOSLogTypes=*/false);
  for (VSPLogLevel level : {0, 1, 2, 3, 4, 5})
    logger.logWithMessage(Message(level, "line", ""));
  std::vector<std::string> texts;
  for (const SystemLogRecord& record : system_log_.records()) {
    EXPECT_EQ(record.type, OSLogType::kDefault);
    texts.push_back(record.text);
  }
  EXPECT_THAT(texts, ElementsAre("[DEBUG] line", "[INFO] line", "[ERROR] line",
                                 "[FAULT] line"));
}

// Only a non-empty component becomes the category. An empty component, no metadata, and metadata
// without a component all give "".
TEST_F(VSPOSLogLoggerTest, TheComponentIsTheCategory) {
  VSPOSLogLogger logger(nullptr, true);
  logger.logWithMessage(
      Message(2, "a", "fn", VSPLogMetadata::metadataWithComponent("Network")));
  logger.logWithMessage(
      Message(2, "b", "fn", VSPLogMetadata::metadataWithComponent("")));
  logger.logWithMessage(Message(2, "c", "fn", nullptr));
  logger.logWithMessage(Message(
      2, "d", "fn", VSPLogMetadata::metadataWithObfuscatedAmbrelID("x")));
  std::vector<std::string> categories;
  for (const SystemLogRecord& record : system_log_.records())
    categories.push_back(record.category);
  EXPECT_THAT(categories, ElementsAre("Network", "", "", ""));
}

// With the debug type turned off in the capture, the debug line is dropped. The formatter that
// returns "" then adds nothing, so the count stays at the one kept record.
TEST_F(VSPOSLogLoggerTest, TypesTheLogDoesNotKeepAndEmptyTextsAreSkipped) {
  system_log_.SetTypeEnabled(OSLogType::kDebug, false);
  VSPOSLogLogger logger(nullptr, true);
  logger.logWithMessage(Message(VSPLogLevelDebug, "dropped"));
  logger.logWithMessage(Message(VSPLogLevelInfo, "kept"));
  EXPECT_THAT(system_log_.texts(), ElementsAre("fn: kept"));

  class Empty final : public VSPLogFormatter {
    std::optional<std::string> formattedLogMessage(
        const VSPLogMessage&) const override {
      return "";
    }
  };
  VSPOSLogLogger silent(nullptr, true, std::make_shared<Empty>());
  silent.logWithMessage(Message(VSPLogLevelError, "x"));
  EXPECT_EQ(system_log_.records().size(), 1u);
}

// A plain test rather than the fixture, so it can install its own bundle with no identifier.
TEST(VSPOSLogLoggerBundleTest, NoBundleIdentifierMeansTheEmptySubsystem) {
  platform::ScopedMainBundle bundle{platform::Bundle()};
  platform::ScopedSystemLogCapture system_log;
  VSPOSLogLogger logger(nullptr, true);
  EXPECT_EQ(logger.bundleIdentifier(), "");
  logger.logWithMessage(Message(VSPLogLevelError, "x"));
  ASSERT_EQ(system_log.records().size(), 1u);
  EXPECT_EQ(system_log.records()[0].subsystem, "");
}

// The outer logger keeps the filter, while the inner one has none and maps no levels. The "[ERROR]
// " prefix lands before the formatter's "fn: went wrong", so the prefix wraps the formatted text.
TEST_F(VSPOSLogLoggerTest, SystemLoggerIsThePlainUnifiedLogLogger) {
  auto filter = std::make_shared<const VSPLogMinimumLevelFilter>(2);
  VSPSystemLogger logger(filter);
  EXPECT_EQ(logger.filter(), filter);
  EXPECT_EQ(logger.osLogLogger()->filter(), nullptr);
  EXPECT_FALSE(logger.osLogLogger()->mapLevelsToOSLogTypes());
  logger.logWithMessage(Message(VSPLogLevelError, "went wrong"));
  ASSERT_EQ(system_log_.records().size(), 1u);
  EXPECT_EQ(system_log_.records()[0].type, OSLogType::kDefault);
  EXPECT_EQ(system_log_.records()[0].text, "[ERROR] fn: went wrong");
}

}  // namespace
