/*
 * Tests the updater's error helpers, its logging functions and the small helpers around them. The
 * error tests build errors through RVError and check their domain, code, formatted description and
 * user-info entries. The logging and assertion tests first create an RVLogCapture, so every line
 * sent to the shared logger is caught and can be matched by level, function and text. Each capture
 * is a local, so it catches lines only within its own test.
 */
#include "platform/updater/error.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/updater/assertion_handler.h"
#include "platform/updater/description.h"
#include "platform/updater/log_capture.h"
#include "platform/updater/logging.h"
#include "platform/updater/out_parameter.h"

namespace {

using platform::logger::Level;

TEST(RVErrorTest, CarriesDomainCodeMessageAndWhereItArose) {
  const platform::ErrorPtr cause = platform::Error::FromErrno(ENOENT);
  // The arguments are source file, line, function name, an unset optional, domain, code, file
  // path, another unset optional, underlying error, and then a format with its arguments. "%@"
  // takes the string "b" and "%d" takes 7, which gives "could not make b (7)".
  const platform::ErrorPtr error = RVError::errorWithSourceFile(
      "paths.cc", 42, "+[RVPaths x]", std::nullopt, "com.example.Domain", 1003,
      std::string("/a/b"), std::nullopt, cause, "could not make %@ (%d)", "b",
      7);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "com.example.Domain");
  EXPECT_EQ(error->code(), 1003);
  EXPECT_EQ(error->localized_description(), "could not make b (7)");
  EXPECT_EQ(*error->UserInfoValue(platform::kFilePathErrorKey)->string_value(),
            "/a/b");
  EXPECT_EQ(*error->UserInfoValue(RVError::kSourceFileKey)->string_value(),
            "paths.cc");
  // The line number is stored as an integer value and read back with IntegerValue, not as a
  // string.
  EXPECT_EQ(error->UserInfoValue(RVError::kLineNumberKey)->IntegerValue(), 42);
  EXPECT_EQ(*error->UserInfoValue(RVError::kFunctionNameKey)->string_value(),
            "+[RVPaths x]");
  // The underlying-error entry holds cause itself, read back as an Error object.
  EXPECT_EQ(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      cause);
  // What was not given is not recorded.
  EXPECT_EQ(error->UserInfoValue(RVError::kURLKey), nullptr);
  EXPECT_EQ(error->UserInfoValue(RVError::kDateKey), nullptr);
}

TEST(RVErrorTest, SetsTheCallersPlaceOnlyWhenGivenAndAnErrorCameAbout) {
  platform::ErrorPtr place;
  // With no file path and no underlying error, the call still makes an error and answers true. The
  // check below shows that no file-path entry is added.
  EXPECT_TRUE(RVError::setNSError(&place, "f.cc", 1, "fn", std::nullopt, "D", 5,
                                  std::nullopt, std::nullopt, nullptr, "text"));
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->code(), 5);
  EXPECT_EQ(place->UserInfoValue(platform::kFilePathErrorKey), nullptr);

  // No place to write to: nothing breaks.
  EXPECT_TRUE(RVError::setNSError(nullptr, "f.cc", 1, "fn", std::nullopt, "D",
                                  5, std::nullopt, std::nullopt, nullptr,
                                  "text"));
  // No domain: no error object, and the place keeps what it held.
  EXPECT_FALSE(RVError::setNSError(&place, "f.cc", 1, "fn", std::nullopt, "", 6,
                                   std::nullopt, std::nullopt, nullptr,
                                   "text"));
  // The refused call with an empty domain left place at the code-5 error written by the first
  // call.
  EXPECT_EQ(place->code(), 5);
}

TEST(RVErrorTest, WrapsAnErrorAndLogsItUnderTheFunctionName) {
  // Wrapping a null error yields null, so a caller can wrap whatever it received without checking
  // first.
  EXPECT_EQ(RVError::errorWithError(nullptr), nullptr);
  // The capture must exist before logWithFunctionName runs, or the line would go to the normal
  // logger.
  RVLogCapture logs;
  const platform::ErrorPtr error =
      platform::Error::Create("D", 9,
                              {{std::string(platform::kLocalizedDescriptionKey),
                                platform::Value("went wrong")}});
  RVError::errorWithError(error)->logWithFunctionName("-[RVThing act]");
  ASSERT_EQ(logs.calls().size(), 1u);
  const RVLogCapture::Call call = logs.calls()[0];
  EXPECT_EQ(call.level, Level::kError);
  EXPECT_EQ(call.function, "-[RVThing act]");
  // The logged text is the wrapped error's description, logged at error level under the given
  // function name.
  EXPECT_EQ(call.text, error->description());
}

TEST(RVAssertionHandlerTest, ReportsAtAssertLevelAndReturns) {
  RVLogCapture logs;
  RVAssertionHandler::currentHandler().handleFailureInFunction(
      "-[RVThing act]", "thing.cc", 12, "Unexpected status: %ld.", 7L);
  EXPECT_TRUE(logs.Contains(Level::kAssert, "-[RVThing act]",
                            "Assertion failure at thing.cc:12: Unexpected "
                            "status: 7."));
}

TEST(RVLoggingTest, EachLevelReachesTheSharedLoggerWithItsFunction) {
  RVLogCapture logs;
  RVLogInfo("+[A i]", "info %d", 1);
  RVLogError("+[A e]", "error %@", std::string("x"));
  RVLogDebug("+[A d]", "debug");
  RVLogAssert("+[A a]", "assert");
  EXPECT_TRUE(logs.Contains(Level::kInfo, "+[A i]", "info 1"));
  EXPECT_TRUE(logs.Contains(Level::kError, "+[A e]", "error x"));
  EXPECT_TRUE(logs.Contains(Level::kDebug, "+[A d]", "debug"));
  EXPECT_TRUE(logs.Contains(Level::kAssert, "+[A a]", "assert"));
  // The capture sees a secret wherever it appears: text or argument.
  EXPECT_TRUE(logs.Mentions("x"));
  EXPECT_FALSE(logs.Mentions("never-logged"));
}

TEST(RVOutParameterTest, StartsEmptyAndHoldsWhatIsSet) {
  // parameter() starts with no value, so a holder left untouched reads as null.
  RVOutParameter holder = RVOutParameter::parameter();
  EXPECT_EQ(holder.value(), nullptr);
  const platform::ErrorPtr error = platform::Error::Create("D", 1);
  holder.setValue(error);
  EXPECT_EQ(holder.value(), error);
}

TEST(RVDescriptionTest, DescribesObjectsAndNull) {
  const platform::ErrorPtr error = platform::Error::Create("D", 1);
  EXPECT_EQ(RVDescription(error), error->description());
  // A null pointer is described as "(null)" instead of being dereferenced.
  EXPECT_EQ(RVDescription(platform::ErrorPtr()), "(null)");
}

}  // namespace
