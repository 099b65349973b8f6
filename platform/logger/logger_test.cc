/*
 * Exercises the logger pipeline, in which Logger turns a format and arguments into text, asks its
 * filter, and passes the entry and the finished line to its writer, here a RecordingWriter that
 * keeps each call. Further tests check MinimumLevelFilter's numeric comparison,
 * StandardFormatter's layout, the level names, syslog priorities and stderr output. The last tests
 * cover the process-wide shared logger and its scoped replacement, including while threads log and
 * another thread keeps swapping it.
 */
#include "platform/logger/logger.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/minimum_level_filter.h"
#include "platform/logger/shared_logger.h"
#include "platform/logger/standard_formatter.h"
#include "platform/logger/writers.h"
#include "platform/system_log/system_log_capture.h"

namespace platform::logger {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Optional;

// One call to a writer: the line exactly as the writer received it, together with a copy of its
// entry.
struct Written {
  std::string line;
  Entry entry;
};

// Writer that keeps every call in memory, behind a mutex so that write and written may be called
// from different threads.
class RecordingWriter final : public Writer {
 public:
  void write(const Entry& entry, absl::string_view line) override {
    absl::MutexLock lock(&mu_);
    written_.push_back({std::string(line), entry});
  }
  // Returns a copy taken under the lock, so callers can index it while later writes go on.
  std::vector<Written> written() const {
    absl::MutexLock lock(&mu_);
    return written_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<Written> written_ ABSL_GUARDED_BY(mu_);
};

// Has only description(); the log call below shows that %@ substitutes that method's result for
// such an argument.
class Described {
 public:
  std::string description() const { return "<described>"; }
};

TEST(LoggerTest, FormatsFiltersAndWritesEachLine) {
  auto writer = std::make_shared<RecordingWriter>();
  Logger logger;
  logger.setWriter(writer);
  logger.setFilter(std::make_shared<MinimumLevelFilter>(Level::kInfo));

  const Described object;
  // kError passes the kInfo minimum; %@ takes the description and %d the 42, giving "<described>
  // failed with 42".
  logger.log(Level::kError, "-[RVClient refresh]", "%@ failed with %d", object,
             42);
  // kDebug is below kInfo, so the filter drops this line and only two entries reach the writer.
  logger.log(Level::kDebug, "-[RVClient refresh]", "dropped by the filter");
  // A null function is stored as an empty optional, as the second entry's check shows.
  logger.log(Level::kInfo, nullptr, "no function");

  const std::vector<Written> written = writer->written();
  ASSERT_EQ(written.size(), 2u);
  // Without a formatter the line is the bare text.
  EXPECT_EQ(written[0].line, "<described> failed with 42");
  EXPECT_THAT(written[0].entry.function,
              Optional(std::string("-[RVClient refresh]")));
  EXPECT_EQ(written[0].entry.level, Level::kError);
  EXPECT_EQ(written[1].line, "no function");
  EXPECT_EQ(written[1].entry.function, std::nullopt);
}

TEST(LoggerTest, WithoutWriterNothingIsWritten) {
  auto writer = std::make_shared<RecordingWriter>();
  Logger logger;
  logger.log(Level::kError, "f", "lost");  // no writer yet
  logger.setWriter(writer);
  logger.log(Level::kError, "f", "kept");
  // A null writer turns writing off again, so only the middle line is recorded.
  logger.setWriter(nullptr);
  logger.log(Level::kError, "f", "lost again");
  ASSERT_EQ(writer->written().size(), 1u);
  EXPECT_EQ(writer->written()[0].line, "kept");
}

TEST(LoggerTest, MinimumLevelFilterComparesLevelsAsNumbers) {
  struct Case {
    Level minimum;
    Level level;
    bool allowed;
  };
  // Levels compare by integer value (kUnspecified 0 up to kAssert 4, as the syslog test's texts
  // show): with minimum kError (3), 7 passes and kUnspecified (0) does not, while a minimum of
  // kUnspecified admits kUnspecified itself.
  for (const Case& c : {Case{Level::kError, Level::kAssert, true},
                        Case{Level::kError, Level::kError, true},
                        Case{Level::kError, Level::kInfo, false},
                        Case{Level::kError, Level::kUnspecified, false},
                        Case{Level::kError, static_cast<Level>(7), true},
                        Case{Level::kUnspecified, Level::kUnspecified, true}}) {
    Entry entry;
    entry.level = c.level;
    // The streamed numbers identify the failing case in the test output.
    EXPECT_EQ(MinimumLevelFilter(c.minimum).allowsEntry(entry), c.allowed)
        << static_cast<int>(c.minimum) << " " << static_cast<int>(c.level);
  }
}

TEST(LoggerTest, StandardFormatterLine) {
  Entry entry;
  entry.text = "HTTP 500";
  entry.level = Level::kError;
  // The 42 added microseconds show up as the six fractional digits .000042.
  entry.time = absl::FromCivil(absl::CivilSecond(2024, 5, 1, 12, 0, 3),
                               absl::UTCTimeZone()) +
               absl::Microseconds(42);
  // A fixed UTC zone keeps the expected text independent of the machine's local zone, which is the
  // formatter's default.
  const StandardFormatter formatter(absl::UTCTimeZone());
  EXPECT_EQ(formatter.format(entry),
            "2024-05-01 12:00:03.000042 +0000 [ERROR] HTTP 500");
  entry.function = "-[RVClient refresh]";
  // An unknown level number still formats, under the DEFAULT name, and the function now precedes
  // the text with ": ".
  entry.level = static_cast<Level>(9);
  EXPECT_EQ(formatter.format(entry),
            "2024-05-01 12:00:03.000042 +0000 [DEFAULT] -[RVClient refresh]: "
            "HTTP 500");
}

TEST(LoggerTest, LevelNames) {
  EXPECT_EQ(LevelName(Level::kUnspecified), "DEFAULT");
  EXPECT_EQ(LevelName(Level::kDebug), "DEBUG");
  EXPECT_EQ(LevelName(Level::kInfo), "INFO");
  EXPECT_EQ(LevelName(Level::kError), "ERROR");
  EXPECT_EQ(LevelName(Level::kAssert), "ASSERT");
  // 5 lies outside the enumeration and gets the same name as kUnspecified.
  EXPECT_EQ(LevelName(static_cast<Level>(5)), "DEFAULT");
}

TEST(LoggerTest, SyslogWriterWritesAtTheLevelsPriority) {
  // Collects what reaches the system log so its records can be compared.
  platform::ScopedSystemLogCapture system_log;
  auto logger = std::make_shared<Logger>();
  logger->setWriter(std::make_shared<SyslogWriter>());
  for (Level level : {Level::kUnspecified, Level::kDebug, Level::kInfo,
                      Level::kError, Level::kAssert}) {
    // Each text is the level's number, so the texts below confirm the order of the records.
    logger->log(level, nullptr, "%d", static_cast<int>(level));
  }
  std::vector<int> priorities;
  for (const SystemLogRecord& record : system_log.records())
    priorities.push_back(record.priority);
  // kUnspecified maps to LOG_NOTICE; the other four levels each have their own priority.
  EXPECT_THAT(priorities,
              ElementsAre(LOG_NOTICE, LOG_DEBUG, LOG_INFO, LOG_ERR, LOG_CRIT));
  EXPECT_THAT(system_log.texts(), ElementsAre("0", "1", "2", "3", "4"));
}

TEST(LoggerTest, StderrWriterWritesWholeLines) {
  ::testing::internal::CaptureStderr();
  StderrWriter writer;
  // The entry is ignored; only the line is written, each followed by a newline.
  writer.write(Entry{}, "first");
  writer.write(Entry{}, "second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nsecond\n");
}

TEST(SharedLoggerTest, DefaultsToAStandardStderrLoggerAndCanBeReplaced) {
  // With nothing installed the shared logger is the stderr logger made on first use: StderrWriter,
  // StandardFormatter and no filter.
  const std::shared_ptr<Logger> standard = SharedLogger();
  ASSERT_NE(standard, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<StderrWriter>(standard->writer()),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<StandardFormatter>(standard->formatter()),
            nullptr);
  EXPECT_EQ(standard->filter(), nullptr);

  auto capture = std::make_shared<CapturingLogger>();
  {
    // Installs the capturing logger for this block; the destructor reinstalls what was there
    // before, here null, which brings back the stderr logger.
    ScopedSharedLogger scoped(capture);
    EXPECT_EQ(SharedLogger(), capture);
    Log(Level::kInfo, "+[RVPaths folder]", "%@ is %d", std::string("x"), 3);
  }
  EXPECT_EQ(SharedLogger(), standard);
  // Goes to the stderr logger, so the capture still holds a single call.
  Log(Level::kInfo, "f", "not captured");

  const std::vector<CapturingLogger::Call> calls = capture->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].function, Optional(std::string("+[RVPaths folder]")));
  EXPECT_EQ(calls[0].format, "%@ is %d");
  // Arguments are recorded as their rendered strings, the integer 3 as "3".
  EXPECT_THAT(calls[0].arguments, ElementsAre("x", "3"));
  EXPECT_EQ(calls[0].text, "x is 3");
  EXPECT_EQ(calls[0].level, Level::kInfo);
  // texts() joins the function and the text with one space.
  EXPECT_THAT(capture->texts(), ElementsAre("+[RVPaths folder] x is 3"));
}

TEST(SharedLoggerTest, SwappingWhileThreadsLogIsSafe) {
  auto first = std::make_shared<CapturingLogger>();
  auto second = std::make_shared<CapturingLogger>();
  // Installed for the whole test so that no line goes to stderr; the swapper then alternates
  // between the two capturing loggers.
  ScopedSharedLogger scoped(first);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  constexpr int kLinesPerThread = 200;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kLinesPerThread; ++i)
        Log(Level::kInfo, "f", "line %d", i);
    });
  }
  std::thread swapper([&] {
    // Keeps swapping until every logging thread has been joined, so the swaps overlap the whole
    // logging phase.
    for (int i = 0; !stop.load(); ++i)
      SetSharedLogger(i % 2 == 0 ? second : first);
  });
  for (std::thread& thread : threads) thread.join();
  stop = true;
  swapper.join();
  // 8 threads times 200 lines make 1600; the sum shows that each Log call reached exactly one of
  // the two loggers, with none lost or doubled by a swap.
  EXPECT_EQ(first->calls().size() + second->calls().size(),
            8u * kLinesPerThread);
}

}  // namespace
}  // namespace platform::logger
