/*
 * Tests StatusBuilder through its public interface: conversion results, message joining, and what
 * each logging option sends to a captured log, a custom sink or stderr. Rate-limit state is per
 * file and line for the whole process, so the rate-limit tests put each builder on its own line
 * inside a helper function or loop and convert at that line only within one test. The verbose test
 * changes --v and --vmodule and leaves them at 0 and empty when it finishes.
 */
#include "util/task/status_builder.h"

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/log/flags.h"
#include "absl/log/log_sink.h"
#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "util/task/status.h"
#include "util/task/test_spaces.h"

namespace util {
namespace {

using ::testing::HasSubstr;
using ::vt_testing::CapturedLog;
using ::vt_testing::ScopedLogCapture;

// Collects, in capture order, the captured entries whose text contains `text`.
std::vector<CapturedLog> LinesWith(const ScopedLogCapture& capture,
                                   absl::string_view text) {
  std::vector<CapturedLog> lines;
  for (CapturedLog& entry : capture.entries()) {
    if (absl::StrContains(entry.text, text)) lines.push_back(std::move(entry));
  }
  return lines;
}

// Records each message's text, so tests can see exactly what reached the sink.
class CountingSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    texts_.push_back(std::string(entry.text_message()));
  }
  std::vector<std::string> texts_;
};

// An error-level Log option would emit a line on a non-OK builder; on an OK one, streaming and
// options record nothing, so the capture must stay empty.
TEST(StatusBuilderTest, OkBuilderIsInert) {
  ScopedLogCapture logs;
  StatusBuilder builder(absl::OkStatus());
  EXPECT_TRUE(builder.ok());
  builder << "ignored";
  builder.Log(absl::LogSeverity::kError);
  EXPECT_EQ(builder.ToString(), "OK");
  const absl::Status status = std::move(builder);
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(StatusBuilder().ok());
  EXPECT_TRUE(static_cast<absl::Status>(StatusBuilder()).ok());
  EXPECT_TRUE(logs.texts().empty());
}

TEST(StatusBuilderTest, NothingStreamedKeepsTheStatus) {
  // A space code and a payload: with nothing streamed, the conversion must return this status
  // unchanged, payload included.
  absl::Status original = MakeStatus(testing::RpcErrorSpace::Get(), 5, "gone");
  original.SetPayload("k", absl::Cord("v"));
  StatusBuilder builder(original);
  EXPECT_FALSE(builder.ok());
  const absl::Status converted = std::move(builder);
  EXPECT_EQ(converted, original);
  // Moving a unique_ptr leaves the source's rep_ null, which is what makes a spent builder read as
  // OK.
  EXPECT_TRUE(builder.ok());  // NOLINT(bugprone-use-after-move): a spent
                              // builder reads as OK.
}

TEST(StatusBuilderTest, JoinStyles) {
  using Style = StatusBuilder::MessageJoinStyle;
  // Each row gives the old message, the style and the expected message after joining "T"; an empty
  // old message gets no separator under any style.
  const struct {
    std::string old_message;
    Style style;
    std::string expected;
  } cases[] = {
      {"M", Style::kAnnotate, "M; T"}, {"", Style::kAnnotate, "T"},
      {"M", Style::kAppend, "MT"},     {"M", Style::kPrepend, "TM"},
      {"", Style::kAppend, "T"},
  };
  for (const auto& c : cases) {
    const absl::Status status =
        StatusBuilder(absl::DataLossError(c.old_message)).SetJoinStyle(c.style)
        << "T";
    EXPECT_EQ(status, absl::DataLossError(c.expected))
        << static_cast<int>(c.style);
  }
  // The space, code and canonical code survive every style.
  for (Style style : {Style::kAnnotate, Style::kAppend, Style::kPrepend}) {
    // The canonical code is set apart from the space code, so a join that recomputed it from the
    // space code would fail the first check below.
    absl::Status status = MakeStatus(testing::RpcErrorSpace::Get(), 5, "M");
    SetCanonicalCode(absl::StatusCode::kAborted, &status);
    const absl::Status joined = StatusBuilder(status).SetJoinStyle(style)
                                << "T" << 1;
    EXPECT_EQ(joined.code(), absl::StatusCode::kAborted);
    EXPECT_TRUE(HasErrorCode(joined, testing::RpcErrorSpace::Get(), 5));
  }
  // Empty text leaves the status unchanged for any style.
  EXPECT_EQ(StatusBuilder::JoinMessageToStatus(absl::InternalError("M"), "",
                                               Style::kPrepend),
            absl::InternalError("M"));
}

TEST(StatusBuilderTest, LogsAtTheBuildersLocationWithTheFullText) {
  ScopedLogCapture logs;
  // SourceLocation::current() is a default argument, so it records the line of the StatusBuilder
  // expression, one below this one.
  const int line = __LINE__ + 1;
  const absl::Status status = StatusBuilder(absl::InternalError("where am I"))
                                  .Log(absl::LogSeverity::kWarning);
  EXPECT_EQ(status, absl::InternalError("where am I"));
  const std::vector<CapturedLog> lines = LinesWith(logs, "where am I");
  ASSERT_EQ(lines.size(), 1u);
  // The log text is the status text: code name, colon, then the message.
  EXPECT_EQ(lines[0].text, "INTERNAL: where am I");
  EXPECT_EQ(lines[0].severity, absl::LogSeverity::kWarning);
  EXPECT_EQ(lines[0].source_basename, "status_builder_test.cc");
  EXPECT_EQ(lines[0].source_line, line);
  EXPECT_EQ(lines[0].verbosity, absl::LogEntry::kNoVerbosityLevel);
}

TEST(StatusBuilderTest, RawSeverityIsNormalised) {
  ScopedLogCapture logs;
  // 7 is above fatal, so it logs as error; -1 is below 0, so info; 1 is in range and stays
  // warning.
  const struct {
    int raw;
    absl::LogSeverity logged;
  } cases[] = {{7, absl::LogSeverity::kError},
               {-1, absl::LogSeverity::kInfo},
               {1, absl::LogSeverity::kWarning}};
  for (const auto& c : cases) {
    const std::string tag = absl::StrCat("raw severity ", c.raw);
    const absl::Status status =
        StatusBuilder(absl::InternalError(tag)).LogAtRawSeverity(c.raw);
    const std::vector<CapturedLog> lines = LinesWith(logs, tag);
    ASSERT_EQ(lines.size(), 1u) << tag;
    EXPECT_EQ(lines[0].severity, c.logged) << tag;
  }
}

// Two helpers put the builders on two lines, so each has its own LogEveryN counter.
absl::Status ConvertAtSiteA(int i) {
  return StatusBuilder(absl::InternalError(absl::StrCat("every-n a ", i)))
      .LogEveryN(absl::LogSeverity::kInfo, 3);
}
absl::Status ConvertAtSiteB(int i) {
  return StatusBuilder(absl::InternalError(absl::StrCat("every-n b ", i)))
      .LogEveryN(absl::LogSeverity::kInfo, 3);
}

TEST(StatusBuilderTest, LogEveryNCountsEachSite) {
  ScopedLogCapture logs;
  // Site A converts 7 times with counts 0 to 6 and logs at 0, 3 and 6 (i = 1, 4, 7); site B
  // converts twice with counts 0 and 1 and logs only at i = 1.
  for (int i = 1; i <= 7; ++i) {
    static_cast<void>(ConvertAtSiteA(i));
    if (i <= 2) static_cast<void>(ConvertAtSiteB(i));
  }
  std::vector<std::string> logged;
  for (const CapturedLog& entry : LinesWith(logs, "every-n"))
    logged.push_back(entry.text);
  // The order follows the interleaved calls: a1, b1, then a4 and a7.
  EXPECT_THAT(logged, ::testing::ElementsAre(
                          "INTERNAL: every-n a 1", "INTERNAL: every-n b 1",
                          "INTERNAL: every-n a 4", "INTERNAL: every-n a 7"));
}

// Every call shares the builder line inside this helper, so all share one period site.
absl::Status ConvertEveryPeriod(absl::Duration period, absl::string_view tag) {
  return StatusBuilder(absl::InternalError(tag))
      .LogEvery(absl::LogSeverity::kInfo, period);
}

TEST(StatusBuilderTest, LogEveryPeriodLogsFirstThenWaits) {
  ScopedLogCapture logs;
  // An hour does not pass during this test: only the first conversion at the
  // site logs.
  for (int i = 0; i < 3; ++i)
    static_cast<void>(ConvertEveryPeriod(absl::Hours(1), "hourly"));
  EXPECT_EQ(logs.Count("hourly"), 1);
  // A period that has always passed by the next conversion logs each time (a
  // separate site).
  for (int i = 0; i < 3; ++i) {
    // One loop line is one site; with a zero period, each conversion resets next_allowed to the
    // time it logged, so the next one logs too.
    static_cast<void>(static_cast<absl::Status>(
        StatusBuilder(absl::InternalError("no wait"))
            .LogEvery(absl::LogSeverity::kInfo, absl::ZeroDuration())));
  }
  EXPECT_EQ(logs.Count("no wait"), 3);
}

absl::Status ConvertVerbose(int level, absl::string_view tag) {
  return StatusBuilder(absl::InternalError(tag)).VLog(level);
}

TEST(StatusBuilderTest, VerboseSitesFollowTheFlags) {
  ScopedLogCapture logs;
  // Starts with all verbose logging off.
  absl::SetFlag(&FLAGS_v, 0);
  absl::SetFlag(&FLAGS_vmodule, "");
  // Level 2 is above --v=0, so this does not log.
  static_cast<void>(ConvertVerbose(2, "verbose off"));
  absl::SetFlag(&FLAGS_v, 2);
  static_cast<void>(ConvertVerbose(2, "verbose by v"));
  // Level 3 is above --v=2, so this does not log, while level 2 above does.
  static_cast<void>(ConvertVerbose(3, "too verbose"));
  absl::SetFlag(&FLAGS_v, 0);
  // The pattern matches this test file's name, enabling level 3 here while --v is 0.
  absl::SetFlag(&FLAGS_vmodule, "status_builder_test=3");
  static_cast<void>(ConvertVerbose(3, "verbose from module list"));
  absl::SetFlag(&FLAGS_vmodule, "");
  // With the module list cleared and --v at 0, level 3 is off again.
  static_cast<void>(ConvertVerbose(3, "verbose off again"));

  // "verbose off" is also a substring of "verbose off again", so this one check covers both
  // disabled conversions.
  EXPECT_FALSE(logs.Contains("verbose off"));
  EXPECT_FALSE(logs.Contains("too verbose"));
  const std::vector<CapturedLog> by_v = LinesWith(logs, "verbose by v");
  ASSERT_EQ(by_v.size(), 1u);
  EXPECT_EQ(by_v[0].severity, absl::LogSeverity::kInfo);
  // Verbose lines carry their level as the entry's verbosity.
  EXPECT_EQ(by_v[0].verbosity, 2);
  EXPECT_TRUE(logs.Contains("verbose from module list"));
}

TEST(StatusBuilderTest, CopyingConversionLogsAndLeavesTheBuilder) {
  ScopedLogCapture logs;
  StatusBuilder builder(absl::NotFoundError("copy me"));
  // The streamed text starts with a space and Annotate adds "; ", hence the double space in the
  // expected messages below.
  builder.Log(absl::LogSeverity::kInfo) << " more";
  // Casting to a const reference selects the copying conversion, which logs but keeps the builder
  // and its text.
  const absl::Status first = static_cast<const StatusBuilder&>(builder);
  EXPECT_FALSE(builder.ok());
  builder << " and more";
  const absl::Status second = std::move(builder);
  EXPECT_EQ(first, absl::NotFoundError("copy me;  more"));
  EXPECT_EQ(second, absl::NotFoundError("copy me;  more and more"));
  // Both the copying and the consuming conversion log.
  EXPECT_EQ(logs.Count("copy me"), 2);

  // A copied builder streams into its own text.
  StatusBuilder original(absl::NotFoundError("M"));
  original << "a";
  // The copy gets its own stream over its copy of "a", so "b" and "c" land in separate texts.
  StatusBuilder copy = original;
  copy << "b";
  original << "c";
  EXPECT_EQ(static_cast<absl::Status>(std::move(copy)),
            absl::NotFoundError("M; ab"));
  EXPECT_EQ(static_cast<absl::Status>(std::move(original)),
            absl::NotFoundError("M; ac"));
}

TEST(StatusBuilderTest, SinkWithAndWithoutTheNormalLog) {
  ScopedLogCapture logs;
  CountingSink sink;
  ::testing::internal::CaptureStderr();
  static_cast<void>(
      static_cast<absl::Status>(StatusBuilder(absl::InternalError("sink only"))
                                    .Log(absl::LogSeverity::kError)
                                    .ToSink(&sink, /*also_send=*/false)));
  static_cast<void>(
      static_cast<absl::Status>(StatusBuilder(absl::InternalError("sink also"))
                                    .Log(absl::LogSeverity::kError)
                                    .ToSink(&sink, /*also_send=*/true)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(sink.texts_, ::testing::ElementsAre("INTERNAL: sink only",
                                                  "INTERNAL: sink also"));
  // With also_send false the line reaches only the sink: neither the capture nor stderr sees it.
  EXPECT_FALSE(logs.Contains("sink only"));
  EXPECT_TRUE(logs.Contains("sink also"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("sink only")));
  EXPECT_THAT(err, HasSubstr("sink also"));
}

TEST(StatusBuilderTest, StackTraceFollowsTheText) {
  ScopedLogCapture logs;
  static_cast<void>(
      static_cast<absl::Status>(StatusBuilder(absl::InternalError("traced"))
                                    .Log(absl::LogSeverity::kInfo)
                                    .EmitStackTrace()));
  const std::vector<CapturedLog> lines = LinesWith(logs, "traced");
  ASSERT_EQ(lines.size(), 1u);
  // The "\n" comes from ConditionallyLog; the trace text itself follows.
  EXPECT_THAT(lines[0].text,
              ::testing::StartsWith("INTERNAL: traced\nStack trace:\n"));
}

TEST(StatusBuilderTest, ToStringAndStreamingDoNotNeedAConversion) {
  ScopedLogCapture logs;
  StatusBuilder builder(absl::UnavailableError("down"));
  builder.Log(absl::LogSeverity::kInfo) << "retry";
  // ToString gives the StatusToString form, with the "generic::unavailable" prefix, and logs
  // nothing.
  EXPECT_EQ(builder.ToString(), "generic::unavailable: down; retry");
  EXPECT_TRUE(logs.texts().empty());
  std::ostringstream out;
  // Selects the const& overload, which converts a copy and so logs once.
  out << builder;
  EXPECT_EQ(out.str(), "generic::unavailable: down; retry");
  EXPECT_EQ(logs.Count("down"), 1);  // The copying conversion logs.
  std::ostringstream moved;
  // Consumes the builder; the text is the same as for the copying form.
  moved << std::move(builder);
  EXPECT_EQ(moved.str(), "generic::unavailable: down; retry");
}

TEST(StatusBuilderTest, Factories) {
  const struct {
    // Through a function pointer the default argument is unavailable, so the loop passes a
    // location explicitly.
    StatusBuilder (*factory)(SourceLocation);
    absl::StatusCode code;
  } cases[] = {
      {&AbortedErrorBuilder, absl::StatusCode::kAborted},
      {&AlreadyExistsErrorBuilder, absl::StatusCode::kAlreadyExists},
      {&CancelledErrorBuilder, absl::StatusCode::kCancelled},
      {&DataLossErrorBuilder, absl::StatusCode::kDataLoss},
      {&DeadlineExceededErrorBuilder, absl::StatusCode::kDeadlineExceeded},
      {&FailedPreconditionErrorBuilder, absl::StatusCode::kFailedPrecondition},
      {&InternalErrorBuilder, absl::StatusCode::kInternal},
      {&InvalidArgumentErrorBuilder, absl::StatusCode::kInvalidArgument},
      {&NotFoundErrorBuilder, absl::StatusCode::kNotFound},
      {&OutOfRangeErrorBuilder, absl::StatusCode::kOutOfRange},
      {&PermissionDeniedErrorBuilder, absl::StatusCode::kPermissionDenied},
      {&ResourceExhaustedErrorBuilder, absl::StatusCode::kResourceExhausted},
      {&UnauthenticatedErrorBuilder, absl::StatusCode::kUnauthenticated},
      {&UnavailableErrorBuilder, absl::StatusCode::kUnavailable},
      {&UnimplementedErrorBuilder, absl::StatusCode::kUnimplemented},
      {&UnknownErrorBuilder, absl::StatusCode::kUnknown},
  };
  for (const auto& c : cases) {
    // Factory statuses have an empty message, so "why" becomes the whole message with no "; "
    // separator.
    const absl::Status status = c.factory(SourceLocation::current()) << "why";
    EXPECT_EQ(status, absl::Status(c.code, "why"));
  }
  const int line = __LINE__ + 1;
  // The default argument records this call's line in the caller's file.
  const StatusBuilder here = NotFoundErrorBuilder();
  EXPECT_EQ(here.source_location().line(), static_cast<uint32_t>(line));
  EXPECT_THAT(here.source_location().file_name(),
              HasSubstr("status_builder_test.cc"));
}

}  // namespace
}  // namespace util
