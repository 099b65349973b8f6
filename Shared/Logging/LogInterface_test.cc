/*
 * Tests the structured logging interface end to end. Interpolated messages, Logger and the
 * printf-style Log functions each reach the shared multiplexer, where a MessageRecorder catches
 * what arrives. Each fixture test adds its own recorder on construction and removes it on
 * destruction, so the last recorded message is the one the test just logged. Compile-time concepts
 * check which texts the message builder accepts.
 */
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Shared/Logging/Log.h"
#include "Shared/Logging/LogMessage.h"
#include "Shared/Logging/LogMetadata.h"
#include "Shared/Logging/Logger.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/thread.h"

namespace logging {
namespace {

using ::testing::ElementsAre;

using logging_testing::MessageRecorder;

// The description and the log value differ, so the test that uses this type shows that an
// interpolated custom value is written through logValue ("<token>"), not through description.
class Token final : public CustomLogConvertible {
 public:
  std::string description() const override { return "secret-token"; }
  std::string logValue() const override { return "<token>"; }
};

class LogInterfaceTest : public ::testing::Test {
 protected:
  // The tests read Last() right after each logging call, so the recorder is added as a sync
  // logger. The destructor removes it so that a later test's recorder sees only its own messages.
  LogInterfaceTest() { multiplexer_->addSyncLogger(recorder_); }
  ~LogInterfaceTest() override { multiplexer_->removeSyncLogger(recorder_); }

  // Returns null when nothing was recorded, so that ASSERT_NE fails the test instead of
  // dereferencing an empty list.
  VSPLogMessage::Ptr Last() const {
    const auto messages = recorder_->messages();
    return messages.empty() ? nullptr : messages.back();
  }

  const std::shared_ptr<VSPLogMultiplexer>& multiplexer_ =
      VSPLogMultiplexer::sharedInstance();
  std::shared_ptr<MessageRecorder> recorder_ =
      std::make_shared<MessageRecorder>();
};

TEST_F(LogInterfaceTest, InterpolatedMessageKeepsItsFormatTextAndParameters) {
  const platform::ErrorPtr error = platform::Error::Create("d", 3);
  LogStringInterpolation text(30, 1);
  text.appendLiteral("Unable to clear logs: ");
  text.appendInterpolation(error);
  text.appendLiteral(".");
  const LogMessage message(std::move(text));
  // The interpolated error becomes a "%@" segment between the two literals, so the sent format
  // joins to "Unable to clear logs: %@.".
  EXPECT_THAT(message.staticFormatSegments(),
              ElementsAre("Unable to clear logs: ", "%@", "."));

  // Place and thread are passed explicitly, so each field can be checked unchanged. Passing no
  // stack trace and no metadata leaves callstack and logMetadata null.
  Logger::log(VSPLogLevelError, message, std::nullopt, std::nullopt, "f.cc",
              "fn", 9, "thread", "queue");
  const VSPLogMessage::Ptr sent = Last();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->format(), "Unable to clear logs: %@.");
  EXPECT_EQ(sent->formattedString(),
            "Unable to clear logs: " + error->description() + ".");
  ASSERT_TRUE(sent->safeParameters().has_value());
  ASSERT_EQ(sent->safeParameters()->size(), 1u);
  const auto* parameter = dynamic_cast<const VSPSafeStringParameter*>(
      sent->safeParameters()->at(0).get());
  ASSERT_NE(parameter, nullptr);
  // The error was interpolated without a classification, which gives parameter type 0.
  EXPECT_EQ(parameter->type(), 0u);
  EXPECT_EQ(parameter->stringValue(), error->description());
  EXPECT_EQ(sent->file(), "f.cc");
  EXPECT_EQ(sent->function(), "fn");
  EXPECT_EQ(sent->line(), 9u);
  EXPECT_EQ(sent->threadName(), "thread");
  EXPECT_EQ(sent->dispatchQueueLabel(), "queue");
  EXPECT_EQ(sent->callstack(), nullptr);
  EXPECT_EQ(sent->logMetadata(), nullptr);
}

TEST_F(LogInterfaceTest, ValuesBecomeTypedParameters) {
  LogStringInterpolation text(0, -1);  // a negative count reserves nothing
  text.appendInterpolation(std::string("a"),
                           DataClassification::confirmedUploadSafeUserData);
  text.appendInterpolation(7, DataClassification::noUserData);
  text.appendInterpolation(Token());
  // The explicit format "%.2f" replaces "%@" for this value, so 2.5 prints as "2.50" and its
  // segment is "%.2f".
  text.appendInterpolation(2.5, "%.2f",
                           DataClassification::serverKnownUserData);
  const LogMessage message(std::move(text));
  EXPECT_EQ(message.fullyFormattedString(), "a7<token>2.50");
  EXPECT_THAT(message.staticFormatSegments(),
              ElementsAre("%@", "%@", "%@", "%.2f"));
  // A custom value keeps only its log value and no classification.
  EXPECT_EQ(message.parameters()[2], (LogParameter{"<token>", std::nullopt}));

  Logger::log(VSPLogLevelInfo, message, std::nullopt, std::nullopt, "f", "g", 1,
              std::nullopt, std::nullopt);
  const auto& parameters = *Last()->safeParameters();
  std::vector<VSPSafeParameterType> types;
  for (const auto& [position, parameter] : parameters)
    types.push_back(parameter->type());
  // A parameter's type is its classification plus one, and 0 when there is none.
  // confirmedUploadSafeUserData gives 4, noUserData 1, the Token 0 and serverKnownUserData 2, so
  // their raw values are 3, 0 and 1.
  EXPECT_THAT(types, ElementsAre(4, 1, 0, 2));
  EXPECT_EQ(Last()->format(), "%@%@%@%.2f");
  for (DataClassification c : kAllDataClassifications)
    EXPECT_EQ(SafeParameterType(c), static_cast<uint64_t>(c) + 1);
}

// What a message keeps by reference must outlive it: the builder takes only
// constant texts, so a temporary string (or a view or pointer into one) does
// not compile where a literal is expected.
template <typename Text>
concept AppendsAsLiteral = requires(LogStringInterpolation& text,
                                    Text&& piece) {
  text.appendLiteral(std::forward<Text>(piece));
};
template <typename Format>
concept AppendsAsFormat = requires(LogStringInterpolation& text,
                                   Format&& format) {
  text.appendInterpolation(1, std::forward<Format>(format));
};

// Array references to literals are accepted. std::string, string_view and const char* all fail the
// requires-expression. LogMessage can be built from a literal, but not from a string, a view, or
// separately given segments, text and parameters.
TEST(LogMessagePiecesTest, OnlyConstantTextsAreKeptByReference) {
  EXPECT_TRUE((AppendsAsLiteral<const char(&)[6]>));
  EXPECT_FALSE(AppendsAsLiteral<std::string>);
  EXPECT_FALSE(AppendsAsLiteral<const std::string&>);
  EXPECT_FALSE(AppendsAsLiteral<absl::string_view>);
  EXPECT_FALSE(AppendsAsLiteral<const char*>);

  EXPECT_TRUE((AppendsAsFormat<const char(&)[3]>));
  EXPECT_FALSE(AppendsAsFormat<std::string>);
  EXPECT_FALSE(AppendsAsFormat<absl::string_view>);

  EXPECT_TRUE((std::is_constructible_v<LogMessage, const char(&)[6]>));
  EXPECT_FALSE((std::is_constructible_v<LogMessage, std::string>));
  EXPECT_FALSE((std::is_constructible_v<LogMessage, absl::string_view>));
  EXPECT_FALSE(
      (std::is_constructible_v<LogMessage, std::vector<absl::string_view>,
                               std::string, std::vector<LogParameter>>));
}

// With no interpolations, the literal is sent as both format and text, and the safe parameters are
// absent rather than an empty list.
TEST_F(LogInterfaceTest, APlainLiteralHasNoParameters) {
  Logger::log(VSPLogLevelInfo, LogMessage("just text"), std::nullopt,
              std::nullopt, "f", "g", 1, std::nullopt, std::nullopt);
  EXPECT_EQ(Last()->formattedString(), "just text");
  EXPECT_EQ(Last()->format(), "just text");
  EXPECT_EQ(Last()->safeParameters(), std::nullopt);
}

// Line metadata replaces the logger's, so the line's component and cause are sent. A line without
// metadata falls back to the logger's component and has no cause.
TEST_F(LogInterfaceTest, TheLineMetadataWinsOverTheLoggers) {
  Logger logger(std::nullopt, "LoggerComponent");
  const platform::ErrorPtr cause = platform::Error::Create("d", 1);
  logger.error(
      [] { return LogMessage("one"); },
      [&] { return LogMetadata(std::nullopt, "LineComponent", cause); });
  VSPLogMetadata::Ptr metadata = Last()->logMetadata();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->component(), "LineComponent");
  EXPECT_EQ(metadata->cause(), cause);

  logger.error([] { return LogMessage("two"); });
  EXPECT_EQ(Last()->logMetadata()->component(), "LoggerComponent");
  EXPECT_EQ(Last()->logMetadata()->cause(), nullptr);

  // A stack trace becomes a symbol call stack; metadata call stacks likewise.
  logger.fault([] { return LogMessage("three"); },
               [] {
                 return LogMetadata(std::nullopt, std::nullopt, nullptr,
                                    std::vector<std::string>{"m"});
               },
               [] {
                 return std::vector<std::string>{"s1", "s2"};
               });
  // The dynamic_cast is null for any other call stack type, which the ASSERT reports.
  const auto* stack =
      dynamic_cast<const VSPLogSymbolCallstack*>(Last()->callstack().get());
  ASSERT_NE(stack, nullptr);
  EXPECT_THAT(stack->symbols(), ElementsAre("s1", "s2"));
  const auto* metadata_stack = dynamic_cast<const VSPLogSymbolCallstack*>(
      Last()->logMetadata()->callstack().get());
  ASSERT_NE(metadata_stack, nullptr);
  EXPECT_THAT(metadata_stack->symbols(), ElementsAre("m"));
  EXPECT_EQ(Last()->level(), VSPLogLevelFault);
}

TEST_F(LogInterfaceTest, MetadataMergeRules) {
  const LogMetadata base("id", "base", nullptr, std::vector<std::string>{"b"});
  const LogMetadata other(std::nullopt, "other");
  // applying takes only the fields the other metadata has. other has no ID and no call stack, so
  // base's "id" and ["b"] stay while the component becomes "other". Applying null leaves base
  // unchanged.
  const LogMetadata merged = base.applying(&other);
  EXPECT_EQ(merged.obfuscatedAmbrelID(), "id");
  EXPECT_EQ(merged.component(), "other");
  EXPECT_EQ(merged.callstack(), std::vector<std::string>{"b"});
  EXPECT_EQ(base.applying(nullptr).component(), "base");
  const LogMetadata given =
      base.applying(std::nullopt, "given", nullptr, std::nullopt);
  EXPECT_EQ(given.component(), "given");
  EXPECT_EQ(given.obfuscatedAmbrelID(), "id");

  // A logger built without arguments has no metadata. makeMetadata then gives none when the line
  // has none, and the line's own metadata when it has some.
  Logger plain;
  EXPECT_EQ(plain.metadata(), std::nullopt);
  EXPECT_EQ(plain.makeMetadata(std::nullopt), std::nullopt);
  EXPECT_EQ(plain.makeMetadata(other)->component(), "other");
  // An ID given to the logger is sent even when the line has no metadata.
  Logger with("id");
  EXPECT_EQ(with.makeMetadata(std::nullopt)->obfuscatedAmbrelID(), "id");
}

TEST_F(LogInterfaceTest, WritingNoneLeavesAnEmptyMetadata) {
  Logger logger;
  EXPECT_EQ(logger.component(), std::nullopt);
  // Setting the component to none still creates the logger's metadata, so lines carry a metadata
  // object with no properties instead of null.
  logger.setComponent(std::nullopt);
  ASSERT_TRUE(logger.metadata().has_value());
  logger.info([] { return LogMessage("x"); });
  ASSERT_NE(Last()->logMetadata(), nullptr);
  EXPECT_TRUE(Last()->logMetadata()->properties().empty());
}

// Message, metadata and stack trace are passed as callables, so a dropped line never calls them.
TEST_F(LogInterfaceTest, DroppedLinesEvaluateNothing) {
  Logger logger("id");
  int calls = 0;
  auto message = [&] {
    ++calls;
    return LogMessage("evaluated");
  };
  auto metadata = [&] {
    ++calls;
    return std::optional<LogMetadata>();
  };
  auto stack = [&] {
    ++calls;
    return std::optional<std::vector<std::string>>();
  };
  // Debug through the wrappers and an assertion that holds both leave calls at 0 and record
  // nothing.
  logger.debug(message, metadata, stack);
  logger.log(VSPLogLevelDebug, message, metadata, stack);
  logger.assert_(true, message, metadata, stack);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(recorder_->messages().empty());

  // A failing assertion calls each of the three callables once and logs at fault.
  logger.assert_(false, message, metadata, stack);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Last()->level(), VSPLogLevelFault);
  // A level above fault is sent as given.
  logger.log(7, message);
  EXPECT_EQ(Last()->level(), 7u);
  // Only the wrappers drop debug lines: the core sends them.
  Logger::log(VSPLogLevelDebug, LogMessage("debug"), std::nullopt, std::nullopt,
              "f", "g", 1, std::nullopt, std::nullopt);
  EXPECT_EQ(Last()->level(), VSPLogLevelDebug);
}

TEST_F(LogInterfaceTest, LinesRecordTheCallersPlaceAndThread) {
  Logger logger;
  // The logger records the call's own line, so the expected value is the next line's number.
  const int line = __LINE__ + 1;
  logger.info([] { return LogMessage("here"); });
  EXPECT_TRUE(absl::EndsWith(*Last()->file(), "LogInterface_test.cc"));
  EXPECT_EQ(Last()->line(), static_cast<uint64_t>(line));
  // The recorded function is the enclosing test body, captured at the call site.
  EXPECT_THAT(*Last()->function(), ::testing::HasSubstr("TestBody"));
  EXPECT_EQ(Last()->threadName(), platform::CurrentThreadName());

  auto queue = platform::SerialQueue::Create("com.vantor.interface");
  // Logging inside a synchronous block on a named serial queue records that queue's label.
  queue->Sync([&] { logger.info([] { return LogMessage("queued"); }); });
  EXPECT_EQ(Last()->dispatchQueueLabel(), "com.vantor.interface");

  // An explicit LogSite overrides the recorded thread name and queue label, here setting no label.
  logger.info([] { return LogMessage("given"); }, Logger::NoMetadata,
              Logger::NoStackTrace,
              LogSite::Here().WithThread("t", std::nullopt));
  EXPECT_EQ(Last()->threadName(), "t");
  EXPECT_EQ(Last()->dispatchQueueLabel(), std::nullopt);
}

TEST_F(LogInterfaceTest, PrintfStyleLines) {
  const int line = __LINE__ + 1;
  // The printf-style functions send the format unchanged with the formatted text, and carry no
  // safe parameters or metadata.
  Log::error("%d items", 3);
  EXPECT_EQ(Last()->level(), VSPLogLevelError);
  EXPECT_EQ(Last()->format(), "%d items");
  EXPECT_EQ(Last()->formattedString(), "3 items");
  EXPECT_EQ(Last()->safeParameters(), std::nullopt);
  EXPECT_EQ(Last()->line(), static_cast<uint64_t>(line));
  EXPECT_EQ(Last()->logMetadata(), nullptr);

  Log::info("plain");
  EXPECT_EQ(Last()->level(), VSPLogLevelInfo);
  const std::string x = "x";
  // The array is passed as a span to the WithArguments form, which also takes a stack trace and
  // metadata.
  const platform::FormatArg arguments[] = {x};
  Log::faultWithArguments("%@!", arguments, std::vector<std::string>{"s"},
                          VSPLogMetadata::metadataWithComponent("c"));
  EXPECT_EQ(Last()->level(), VSPLogLevelFault);
  EXPECT_EQ(Last()->formattedString(), "x!");
  EXPECT_NE(Last()->callstack(), nullptr);
  EXPECT_EQ(Last()->logMetadata()->component(), "c");
}

}  // namespace
}  // namespace logging
