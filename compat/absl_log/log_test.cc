// The message itself: prefix, entry fields, severities, conditions, levels and
// the stderr threshold.

#include "absl/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>

#include "absl/log/globals.h"
#include "absl/log/internal/log_format.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vt_testing::CapturedLog;
using ::vt_testing::ScopedLogCapture;

// Copies every view of the entry while it is valid, to check they agree.
struct EntryViews {
  std::string with_prefix_and_newline;
  std::string with_prefix;
  std::string with_newline;
  std::string message;
  std::string c_str;
  std::string filename;
  bool prefix = false;
};

class ViewsSink final : public absl::LogSink {
 public:
  ViewsSink() { absl::AddLogSink(this); }
  ~ViewsSink() override { absl::RemoveLogSink(this); }
  void Send(const absl::LogEntry& entry) override {
    absl::MutexLock lock(&mutex_);
    views_ = {std::string(entry.text_message_with_prefix_and_newline()),
              std::string(entry.text_message_with_prefix()),
              std::string(entry.text_message_with_newline()),
              std::string(entry.text_message()),
              entry.text_message_with_prefix_and_newline_c_str(),
              std::string(entry.source_filename()),
              entry.prefix()};
  }
  EntryViews last() {
    absl::MutexLock lock(&mutex_);
    return views_;
  }

 private:
  absl::Mutex mutex_;
  EntryViews views_ ABSL_GUARDED_BY(mutex_);
};

TEST(LogPrefixTest, HasSeverityLocalTimeThreadAndLocation) {
  ScopedLogCapture logs;
  const absl::Time before = absl::Now();
  // clang-format off
  LOG(INFO) << "info line"; const int info_line = __LINE__;
  LOG(WARNING) << "warning line"; const int warning_line = __LINE__;
  LOG(ERROR) << "error line"; const int error_line = __LINE__;
  // clang-format on
  const absl::Time after = absl::Now();

  const std::regex prefix(
      R"(([IWEF])(\d\d)(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6}) +(\d+) ([^ :]+):(\d+)\] (.*))");
  const struct {
    char letter;
    int line;
    const char* text;
  } expected[] = {{'I', info_line, "info line"},
                  {'W', warning_line, "warning line"},
                  {'E', error_line, "error line"}};
  const std::vector<CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].text_with_prefix);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entries[i].text_with_prefix, m, prefix));
    EXPECT_EQ(m[1].str()[0], expected[i].letter);
    EXPECT_EQ(m[9].str(), "log_test.cc");
    EXPECT_EQ(std::stoi(m[10].str()), expected[i].line);
    EXPECT_EQ(m[11].str(), expected[i].text);
    EXPECT_EQ(std::stoi(m[8].str()), gettid());
    EXPECT_EQ(entries[i].tid, gettid());
    // The thread id is right-aligned in seven columns, after the 22 characters
    // of severity, date and time.
    EXPECT_EQ(entries[i].text_with_prefix.substr(22, 8),
              absl::StrFormat("%7d ", gettid()));

    // The time is the entry's timestamp in local time, to the microsecond.
    EXPECT_GE(entries[i].timestamp, before);
    EXPECT_LE(entries[i].timestamp, after);
    const absl::TimeZone::CivilInfo local =
        absl::LocalTimeZone().At(entries[i].timestamp);
    EXPECT_EQ(std::stoi(m[2].str()), local.cs.month());
    EXPECT_EQ(std::stoi(m[3].str()), local.cs.day());
    EXPECT_EQ(std::stoi(m[4].str()), local.cs.hour());
    EXPECT_EQ(std::stoi(m[5].str()), local.cs.minute());
    EXPECT_EQ(std::stoi(m[6].str()), local.cs.second());
    EXPECT_EQ(std::stoi(m[7].str()),
              absl::ToInt64Microseconds(local.subsecond));

    EXPECT_EQ(entries[i].source_basename, "log_test.cc");
    EXPECT_EQ(entries[i].source_line, expected[i].line);
    EXPECT_EQ(entries[i].verbosity, absl::LogEntry::kNoVerbosityLevel);
  }
}

TEST(LogPrefixTest, RawFormatFillsAFixedBufferAndCutsWhatDoesNotFit) {
  using absl::log_internal::FormatLogPrefix;
  using absl::log_internal::PrefixFormat;
  const absl::Time time = absl::Now();
  char storage[96];
  absl::Span<char> buf(storage);
  const size_t n = FormatLogPrefix(absl::LogSeverity::kWarning, time, 42,
                                   "x.cc", 7, PrefixFormat::kRaw, buf);
  const std::string raw(storage, n);
  EXPECT_TRUE(std::regex_match(
      raw,
      std::regex(R"(W\d{4} \d\d:\d\d:\d\d\.\d{6}      42 x\.cc:7\] RAW: )")))
      << raw;
  EXPECT_EQ(buf.size(), sizeof(storage) - n);
  EXPECT_EQ(buf.data(), storage + n);

  // The same prefix as an ordinary line, without the "RAW: " mark.
  std::string line;
  absl::log_internal::AppendLogPrefix(absl::LogSeverity::kWarning, time, 42,
                                      "x.cc", 7, &line);
  EXPECT_EQ(line + "RAW: ", raw);

  char small[10];
  absl::Span<char> small_buf(small);
  EXPECT_EQ(FormatLogPrefix(absl::LogSeverity::kWarning, time, 42, "x.cc", 7,
                            PrefixFormat::kRaw, small_buf),
            sizeof(small));
  EXPECT_TRUE(small_buf.empty());
  EXPECT_EQ(std::string(small, sizeof(small)), raw.substr(0, sizeof(small)));
}

TEST(LogEntryTest, TextViewsAgree) {
  ViewsSink sink;
  LOG(INFO) << "some " << 42 << " text";
  const EntryViews views = sink.last();
  EXPECT_EQ(views.message, "some 42 text");
  EXPECT_EQ(views.with_newline, "some 42 text\n");
  EXPECT_THAT(views.with_prefix, EndsWith("] some 42 text"));
  EXPECT_EQ(views.with_prefix_and_newline, views.with_prefix + "\n");
  EXPECT_EQ(views.c_str, views.with_prefix_and_newline);
  EXPECT_THAT(views.filename, EndsWith("compat/absl_log/log_test.cc"));
  EXPECT_TRUE(views.prefix);
}

TEST(LogEntryTest, EmptyMessageStillHasPrefixAndNewline) {
  ViewsSink sink;
  LOG(INFO);
  const EntryViews views = sink.last();
  EXPECT_EQ(views.message, "");
  EXPECT_EQ(views.with_newline, "\n");
  EXPECT_THAT(views.with_prefix, EndsWith("] "));
}

TEST(LogMessageTest, StreamsManipulatorsAndStatusLikeValues) {
  ScopedLogCapture logs;
  LOG(INFO) << std::hex << 255 << std::dec << " " << 255 << std::endl;
  LOG(INFO) << absl::string_view("view") << ' ' << std::string("string") << ' '
            << 1.5;
  EXPECT_THAT(logs.texts(), ElementsAre("ff 255\n", "view string 1.5"));
}

TEST(LogMessageTest, LongMessageIsCut) {
  ScopedLogCapture logs;
  const std::string huge(20000, 'x');
  LOG(INFO) << huge;
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.texts()[0], std::string(15000, 'x'));
}

TEST(LogMessageTest, AtLocationReplacesFileAndLine) {
  ScopedLogCapture logs;
  {
    std::string file = "some/dir/elsewhere.cc";
    LOG(WARNING).AtLocation(file, 77) << "moved";
    file.assign("overwritten");  // The entry keeps its own copy.
  }
  const std::vector<CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source_basename, "elsewhere.cc");
  EXPECT_EQ(entries[0].source_line, 77);
  EXPECT_THAT(entries[0].text_with_prefix,
              HasSubstr(" elsewhere.cc:77] moved"));
}

TEST(LogMessageTest, PerrorAppendsErrnoTextAndLoggingKeepsErrno) {
  ScopedLogCapture logs;
  errno = ENOENT;
  PLOG(ERROR) << "open /nope";
  EXPECT_EQ(errno, ENOENT);
  EXPECT_THAT(logs.texts(),
              ElementsAre(absl::StrCat("open /nope: ", std::strerror(ENOENT),
                                       " [", ENOENT, "]")));
}

TEST(LogMessageTest, LevelPicksSeverityAtRunTimeAndNormalises) {
  ScopedLogCapture logs;
  LOG(LEVEL(absl::LogSeverity::kWarning)) << "warning";
  LOG(LEVEL(static_cast<absl::LogSeverity>(-4))) << "below info";
  LOG(LEVEL(static_cast<absl::LogSeverity>(17))) << "above fatal";
  const std::vector<CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kWarning);
  EXPECT_EQ(entries[1].severity, absl::LogSeverity::kInfo);
  EXPECT_EQ(
      entries[2].severity,
      absl::LogSeverity::kError);  // Not FATAL: an unknown level never kills.
}

int evaluations = 0;
int Evaluate() { return ++evaluations; }

TEST(LogIfTest, LogsAndEvaluatesOnlyWhenTrue) {
  ScopedLogCapture logs;
  evaluations = 0;
  LOG_IF(INFO, 1 + 1 == 3) << "false " << Evaluate();
  LOG_IF(WARNING, 1 + 1 == 2) << "true " << Evaluate();
  EXPECT_EQ(evaluations, 1);
  EXPECT_THAT(logs.texts(), ElementsAre("true 1"));

  // The macros are single statements: an unbraced else binds to the caller's
  // if.
  bool took_else = false;
  if (evaluations == 0)
    LOG(INFO) << "not here";
  else
    took_else = true;
  EXPECT_TRUE(took_else);
}

TEST(MinLogLevelTest, DropsMessagesBelowIt) {
  ScopedLogCapture logs;
  {
    absl::ScopedMinLogLevel min_level(absl::LogSeverityAtLeast::kWarning);
    EXPECT_EQ(absl::MinLogLevel(), absl::LogSeverityAtLeast::kWarning);
    LOG(INFO) << "dropped info";
    LOG(WARNING) << "kept warning";
    LOG(ERROR) << "kept error";
  }
  {
    absl::ScopedMinLogLevel min_level(absl::LogSeverityAtLeast::kInfinity);
    LOG(ERROR) << "dropped error";
  }
  LOG(INFO) << "kept info";
  EXPECT_EQ(absl::MinLogLevel(), absl::LogSeverityAtLeast::kInfo);
  EXPECT_THAT(logs.texts(),
              ElementsAre("kept warning", "kept error", "kept info"));
}

TEST(StderrThresholdTest, CopiesOnlyMessagesAtOrAboveItToStderr) {
  ScopedLogCapture logs;
  std::string err;
  {
    absl::ScopedStderrThreshold threshold(absl::LogSeverityAtLeast::kError);
    EXPECT_EQ(absl::StderrThreshold(), absl::LogSeverityAtLeast::kError);
    testing::internal::CaptureStderr();
    LOG(INFO) << "quiet info";
    LOG(WARNING) << "quiet warning";
    LOG(ERROR) << "loud error";
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_THAT(err, Not(HasSubstr("quiet")));
  EXPECT_THAT(err, HasSubstr("] loud error\n"));
  EXPECT_EQ(err.front(), 'E');

  {
    absl::ScopedStderrThreshold threshold(absl::LogSeverityAtLeast::kInfo);
    testing::internal::CaptureStderr();
    LOG(INFO) << "loud info";
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_THAT(err, HasSubstr("] loud info\n"));

  {
    absl::ScopedStderrThreshold threshold(absl::LogSeverityAtLeast::kInfinity);
    testing::internal::CaptureStderr();
    LOG(ERROR) << "silent error";
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_THAT(err, IsEmpty());
  // The sinks get everything regardless of the threshold.
  EXPECT_EQ(logs.entries().size(), 5u);
}

}  // namespace
