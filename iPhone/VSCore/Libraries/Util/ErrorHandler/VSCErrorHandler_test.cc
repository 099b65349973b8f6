/*
 * Drives the shared error handler end to end through the structured logger: each fixture test
 * reports faults with VSPLogInternal and checks what the installed callback received, the fault
 * count, and what the default callback and the assertion helpers raise. The handler is
 * process-wide, so the fixture resets it after each test. Registration cannot be undone, so the
 * one test of registration itself runs in a forked child.
 */
#include "iPhone/VSCore/Libraries/Util/ErrorHandler/VSCErrorHandler.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMultiplexer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/exception.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"

namespace {

using ::testing::ElementsAre;

// The banner and the helpers' reasons, byte for byte: the face is U+2022
// U+0300 "_" U+2022 U+0301.
constexpr char kFace[] = "<(\xe2\x80\xa2\xcc\x80_\xe2\x80\xa2\xcc\x81)>";

class VSCErrorHandlerTest : public ::testing::Test {
 protected:
  // Registering is once per process and repeating it does nothing, so every test can make sure
  // faults reach the handler.
  VSCErrorHandlerTest() { VSCErrorHandler::register_(); }
  // Without this reset a callback or count left by one test would carry into the next.
  ~VSCErrorHandlerTest() override { VSCErrorHandler::resetAfterTest(); }

  static void Fault(const char* format = "fault %d",
                    const char* file = "dir/sub/Reporter.cc") {
    const int types[] = {VSPLogParameterTypeWord};
    VSPLogInternal(VSPLogLevelFault, file, "-[Reporter report]", 42, nullptr, 1,
                   types, format, 7);
  }

  // Collects the descriptions handed to the installed callback.
  std::vector<VSCErrorDescription> seen_;
  // Captures this, so it may stay installed only while the fixture lives; the destructor's reset
  // drops it.
  VSCErrorHandlerBlock collect_ = [this](const VSCErrorDescription& d) {
    seen_.push_back(d);
  };
  // Keeps the forwarded lines off stderr.
  platform::logger::ScopedSharedLogger quiet_{
      std::make_shared<platform::logger::CapturingLogger>()};
  const std::shared_ptr<VSCErrorHandler>& handler_ =
      VSCErrorHandler::sharedInstance();
};

TEST(VSCErrorHandlerRegistrationTest, FaultsReachItOnlyOnceRegistered) {
  // Registration lasts for the process: this runs in a child of its own.
  auto child = [] {
    const auto& handler = VSCErrorHandler::sharedInstance();
    const auto& multiplexer = VSPLogMultiplexer::sharedInstance();
    int32_t calls = 0;
    handler->setErrorHandlerBlock([&](const VSCErrorDescription&) { ++calls; });
    // Before register_ the handler is not in the multiplexer, so this fault moves neither the
    // callback nor the count.
    VSPLogInternal(VSPLogLevelFault, "f", "g", 1, nullptr, 0, nullptr, "x");
    const bool before = calls == 0 && handler->errorCount() == 0;
    // The second call must add nothing: the count below expects the handler exactly once among the
    // sync loggers.
    VSCErrorHandler::register_();
    VSCErrorHandler::register_();
    const auto loggers = multiplexer->syncLoggers();
    const bool once = std::count(loggers->begin(), loggers->end(),
                                 std::shared_ptr<VSPSyncLogger>(handler)) == 1;
    // Error level is below the handler's fault filter, so only the next line counts, giving one
    // call and a count of 1.
    VSPLogInternal(VSPLogLevelError, "f", "g", 1, nullptr, 0, nullptr, "x");
    VSPLogInternal(VSPLogLevelFault, "f", "g", 1, nullptr, 0, nullptr, "x");
    // The parent sees only the exit code, so every check is folded into it: 0 only when all four
    // held.
    _exit(before && once && calls == 1 && handler->errorCount() == 1 ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(VSCErrorHandlerTest, TheDescriptionComesFromTheMessage) {
  handler_->setErrorHandlerBlock(collect_);
  // Nothing collected must be formatted away: the raw format and the formatted message both
  // arrive, and the count becomes 1.
  Fault();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].filePath, "dir/sub/Reporter.cc");
  EXPECT_EQ(seen_[0].functionName, "-[Reporter report]");
  EXPECT_EQ(seen_[0].lineNumber, 42u);
  EXPECT_EQ(seen_[0].rawFormatString, "fault %d");
  EXPECT_EQ(seen_[0].errorMessage, "fault 7");
  EXPECT_EQ(handler_->errorCount(), 1);
  const auto* filter =
      dynamic_cast<const VSPLogMinimumLevelFilter*>(handler_->filter().get());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->minimumLevel(), VSPLogLevelFault);
}

TEST_F(VSCErrorHandlerTest, TheDefaultCallbackRaisesWithTheBanner) {
  try {
    // No callback is installed, so the default one runs and raises instead of returning.
    Fault("raw %d format");
    FAIL() << "returned";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), platform::kInternalInconsistencyException);
    // The banner names only "Reporter.cc" from "dir/sub/Reporter.cc", and shows the raw format
    // "raw %d format", not the message "raw 7 format".
    EXPECT_EQ(exception.reason(),
              std::string("\n\n\n   <<< ERROR!    ") + kFace +
                  "    ERROR! >>>\n\n   in Reporter.cc\n"
                  "   in -[Reporter report]\n   Line 42 says:\n\n"
                  "   raw %d format\n\n\n");
  }
  // The raising callback did not count.
  EXPECT_EQ(handler_->errorCount(), 0);
}

TEST_F(VSCErrorHandlerTest, APathWithoutFoldersIsItsOwnFileName) {
  try {
    // With no folder in the path, the banner shows the whole path.
    Fault("x", "Plain.cc");
    FAIL() << "returned";
  } catch (const platform::Exception& exception) {
    EXPECT_THAT(exception.reason(), ::testing::HasSubstr("   in Plain.cc\n"));
  }
}

TEST_F(VSCErrorHandlerTest, ErrorsAreIgnoredAndFaultsCounted) {
  handler_->setErrorHandlerBlock(collect_);
  VSPLogInternal(VSPLogLevelError, "f", "g", 1, nullptr, 0, nullptr, "error");
  for (int i = 0; i < 3; ++i) Fault();
  EXPECT_EQ(seen_.size(), 3u);
  EXPECT_EQ(handler_->errorCount(), 3);
}

TEST_F(VSCErrorHandlerTest, ACallbackThatReportsAFaultReentersTheHandler) {
  int depth = 0;
  handler_->setErrorHandlerBlock([&](const VSCErrorDescription&) {
    // The depth guard lets exactly one nested fault through; it re-enters the handler on the same
    // thread inside the outer callback, ending with depth 2 and count 2.
    if (++depth == 1) Fault("inner");
  });
  Fault("outer");
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(handler_->errorCount(), 2);
}

TEST_F(VSCErrorHandlerTest, RegisteringCallbacks) {
  handler_->registerErrorHandlerBlock(collect_);
  int second_calls = 0;
  handler_->registerErrorHandlerBlock(
      [&](const VSCErrorDescription&) { ++second_calls; });
  // The first callback stays and hears about the second.
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].errorMessage, "An ErrorHandlerBlock was already set!.");
  // A null block is refused like a second one, with its own message.
  handler_->registerErrorHandlerBlock(nullptr);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].errorMessage, "|errorHandlerBlock| cannot be nil!.");
  EXPECT_EQ(second_calls, 0);
  // Both refusals went to the collecting callback, which returns, so each counted: 2.
  EXPECT_EQ(handler_->errorCount(), 2);
}

TEST_F(VSCErrorHandlerTest, ANullCallbackWithoutAnyInstalledRaises) {
  // With nothing installed the refusal goes to the default callback, which raises, and no callback
  // is left installed.
  EXPECT_THROW(handler_->registerErrorHandlerBlock(nullptr),
               platform::Exception);
  EXPECT_EQ(handler_->errorHandlerBlock(), nullptr);
}

TEST_F(VSCErrorHandlerTest, CountingFaultsInABlock) {
  // The quiet callback makes these faults return rather than raise.
  EXPECT_EQ(VSCErrorHandler::errorCountInBlock([] {
              Fault();
              Fault();
            }),
            2);
  EXPECT_EQ(handler_->errorHandlerBlock(), nullptr);  // none again

  handler_->setErrorHandlerBlock(collect_);
  EXPECT_EQ(VSCErrorHandler::errorCountInBlock([] {}), 0);
  EXPECT_EQ(VSCErrorHandler::errorCountInBlock([] { Fault(); }), 1);
  Fault();
  // The fault inside the helper went to its quiet callback, so only the fault after it reached
  // collect_.
  EXPECT_EQ(seen_.size(), 1u);           // the previous callback is back
  // Counts add up over the helper calls: 2 + 0 + 1 from the blocks, plus 1 from the fault above,
  // is 4.
  EXPECT_EQ(handler_->errorCount(), 4);  // the count is not reset

  VSCErrorHandler::resetAfterTest();
  EXPECT_EQ(handler_->errorCount(), 0);
  EXPECT_EQ(handler_->errorHandlerBlock(), nullptr);
}

TEST_F(VSCErrorHandlerTest, AssertionHelpers) {
  VSCErrorHandler::assertBlockReportsError([] { Fault(); });
  VSCErrorHandler::assertBlockDoesNotReportError([] {});
  try {
    VSCErrorHandler::assertBlockReportsError([] {});
    FAIL() << "returned";
  } catch (const platform::Exception& exception) {
    // The helpers raise under their own name, not the default callback's
    // kInternalInconsistencyException.
    EXPECT_EQ(exception.name(), "Assertion Failed!");
    EXPECT_EQ(exception.reason(), std::string("\n\n     ") + kFace +
                                      "     Expected block to report an "
                                      "error!\n\n");
  }
  try {
    // The exception caught carries the helper's reason, not the banner, so the fault inside the
    // block did not raise.
    VSCErrorHandler::assertBlockDoesNotReportError([] { Fault(); });
    FAIL() << "returned";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), "Assertion Failed!");
    EXPECT_EQ(exception.reason(), std::string("\n\n     ") + kFace +
                                      "     Expected block to report no "
                                      "errors!\n\n");
  }
}

}  // namespace
