/*
 * Checks the line format, where the log folder goes, how files are rotated and what mode they get,
 * how logs() joins the two files, dumping, how errors are passed on, and that dumping while
 * threads log loses no line written after the last clear. FileLoggerTest points the home folder at
 * a temporary directory and installs a main bundle with a test identifier. Every
 * FileLogger::Create call in a test therefore works on the same two files under that directory.
 * The members are built in declaration order, so temp_ exists before home_ uses its path.
 */
#include "iPhone/Shared/Subscriptions/Analytics/FileLogger.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace analytics {
namespace {

using ::testing::MatchesRegex;

VSPLogMessage::Ptr Message(std::string text,
                           std::optional<std::string> function = "info(_:)",
                           VSPLogLevel level = VSPLogLevelInfo) {
  return std::make_shared<const VSPLogMessage>(
      level, "%@", std::move(text), "f", std::move(function), 72, std::nullopt,
      std::nullopt, nullptr, std::nullopt, nullptr);
}

class FileLoggerTest : public ::testing::Test {
 protected:
  // Returns "<missing>" for a file that is absent or can't be read, so a comparison with "" tells
  // an empty file apart from a missing one.
  std::string Read(const std::string& path) const {
    return files_.contentsAtPath(path).value_or("<missing>");
  }
  // The folder the tests expect: the test identifier plus ".logsRepo", under ".cache" in the
  // temporary home.
  std::string Folder() const {
    return temp_.Child(".cache/com.vantor.test.logsRepo");
  }

  vt_testing::ScopedTempDir temp_;
  platform::ScopedHomeDirectory home_{temp_.path()};
  platform::ScopedMainBundle bundle_{
      platform::Bundle(platform::Value::Dictionary{
          {"CFBundleIdentifier", platform::Value("com.vantor.test")}})};
  const platform::FileManager& files_ = platform::FileManager::defaultManager();
};

TEST(FileLogFormatterTest, LineFormat) {
  const absl::Time when = absl::FromCivil(
      absl::CivilSecond(2024, 5, 1, 12, 0, 3), absl::UTCTimeZone());
  const FileLogFormatter formatter([when] { return when; });
  EXPECT_EQ(formatter.formattedLogMessage(*Message("text")),
            "2024-05-01 12:00:03 +0000 [INFO] info(_:):72: text");
  const VSPLogMessage bare(7, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, 0, std::nullopt, std::nullopt, nullptr,
                           std::nullopt, nullptr);
  EXPECT_EQ(formatter.formattedLogMessage(bare),
            "2024-05-01 12:00:03 +0000 [UNKNOWN] :0: ");
}

TEST_F(FileLoggerTest, TheLogFolderIsNamedAfterTheBundle) {
  std::string folder;
  ASSERT_EQ(urlForLogDirectory(files_, &folder), nullptr);
  EXPECT_EQ(folder, Folder());
  EXPECT_TRUE(files_.fileExistsAtPath(folder));
}

// EXPECT_DEATH runs the call in a child and matches the given text against what the child writes
// to stderr.
TEST_F(FileLoggerTest, ABundleWithoutIdentifierStopsTheProcess) {
  platform::ScopedMainBundle no_identifier{platform::Bundle()};
  std::string folder;
  EXPECT_DEATH(urlForLogDirectory(files_, &folder),
               "Could not get main bundle ID");
}

// Three Create calls in a row: each rotation moves the current file to previous and starts an
// empty current. The third therefore drops "run one" and keeps only the "run two" line as
// previous.
TEST_F(FileLoggerTest, EachNewLoggerRotatesTheFiles) {
  // No files yet: only an empty current file.
  platform::ErrorPtr error;
  auto first = FileLogger::Create(&error);
  // The streamed description is evaluated only when the assertion fails, so a null error is never
  // dereferenced here.
  ASSERT_NE(first, nullptr) << error->description();
  EXPECT_EQ(first->currentLogFile(), Folder() + "/current.log");
  EXPECT_EQ(first->previousLogFile(), Folder() + "/previous.log");
  EXPECT_EQ(Read(first->currentLogFile()), "");
  EXPECT_FALSE(files_.fileExistsAtPath(first->previousLogFile()));
  struct stat info;
  ASSERT_EQ(stat(first->currentLogFile().c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits to compare with
  // 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  first->logWithMessage(Message("run one"));
  auto second = FileLogger::Create(&error);
  ASSERT_NE(second, nullptr);
  second->logWithMessage(Message("run two"));
  // The third replaces the older previous file.
  auto third = FileLogger::Create(&error);
  ASSERT_NE(third, nullptr);
  EXPECT_THAT(Read(third->previousLogFile()),
              MatchesRegex(".* \\[INFO\\] info\\(_:\\):72: run two\n"));
  EXPECT_EQ(Read(third->currentLogFile()), "");
}

TEST_F(FileLoggerTest, LogsJoinTheReadableFiles) {
  // Create accepts a null error pointer.
  auto logger = FileLogger::Create(nullptr);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->logs(), "");
  ASSERT_TRUE(files_.createFileAtPath(logger->currentLogFile(), "now\n"));
  EXPECT_EQ(logger->logs(), "now\n");
  ASSERT_TRUE(files_.createFileAtPath(logger->previousLogFile(), "before\n"));
  // The previous text "before\n" and the current text "now\n" are joined by one more line break,
  // giving "before\n\nnow\n".
  EXPECT_EQ(logger->logs(), "before\n\nnow\n");
  // The previous file now holds a byte sequence that can't be read as text, so it is left out and
  // only the current text is returned.
  ASSERT_TRUE(files_.createFileAtPath(logger->previousLogFile(), "bad \xff"));
  EXPECT_EQ(logger->logs(), "now\n");
}

TEST_F(FileLoggerTest, DumpingClearsBothFilesAndLoggingGoesOn) {
  auto logger = FileLogger::Create(nullptr);
  ASSERT_NE(logger, nullptr);
  logger->logWithMessage(Message("old"));
  ASSERT_TRUE(files_.createFileAtPath(logger->previousLogFile(), "older"));
  ASSERT_EQ(logger->dumpLogs(), nullptr);
  EXPECT_EQ(Read(logger->currentLogFile()), "");
  EXPECT_FALSE(files_.fileExistsAtPath(logger->previousLogFile()));
  logger->logWithMessage(Message("new"));
  EXPECT_THAT(Read(logger->currentLogFile()), MatchesRegex(".*: new\n"));

  // With neither file present it makes an empty current file.
  ASSERT_EQ(files_.removeItemAtPath(logger->currentLogFile()), nullptr);
  ASSERT_EQ(logger->dumpLogs(), nullptr);
  EXPECT_EQ(Read(logger->currentLogFile()), "");
}

// A plain file at ".cache" stops the folder from being made, so Create returns null and sets a
// file-domain error.
TEST_F(FileLoggerTest, CreationFailuresAreReported) {
  // The Caches folder cannot be made where a file stands.
  ASSERT_TRUE(files_.createFileAtPath(temp_.Child(".cache"), "in the way"));
  platform::ErrorPtr error;
  EXPECT_EQ(FileLogger::Create(&error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::kFileErrorDomain);
}

// The previous path lies inside the folder being moved, so the move fails. That failure is
// returned as it is rather than treated as a missing file, and the inner folder stays in place.
TEST_F(FileLoggerTest, RotationPassesOnOtherMoveFailures) {
  // A folder cannot move into itself.
  const std::string current = temp_.Child("dir");
  ASSERT_EQ(files_.createDirectoryAtPath(current + "/inner", true), nullptr);
  platform::ErrorPtr error =
      rotateLogFiles(files_, current, current + "/inner/previous");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), platform::kFileWriteUnknownError);
  EXPECT_TRUE(files_.fileExistsAtPath(current + "/inner"));
  EXPECT_EQ(removeItemIfNecessary(files_, temp_.Child("missing")), nullptr);
}

// Eight threads log 300 numbered lines each while this thread keeps dumping until all of them have
// finished. Only lines written after the last clear stay in the file.
TEST_F(FileLoggerTest, DumpingWhileThreadsLogLosesNoLineAfterTheLastClear) {
  auto logger = FileLogger::Create(nullptr);
  ASSERT_NE(logger, nullptr);
  constexpr int kThreads = 8, kLines = 300;
  // Decremented after a thread's last line, so a dump that sees zero is the last one. Any line
  // logged before it has either been cleared or is already in the new file.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger->logWithMessage(Message(absl::StrCat(t, " ", i)));
      --running;
    });
  }
  // do-while runs at least one dump, even if every thread has already finished.
  do {
    ASSERT_EQ(logger->dumpLogs(), nullptr);
  } while (running > 0);
  for (std::thread& thread : threads) thread.join();

  // Whatever each thread wrote after the last clear is there, whole and in
  // order: a run of its sequence up to its last line.
  std::map<int, std::vector<int>> by_thread;
  for (absl::string_view line : absl::StrSplit(Read(logger->currentLogFile()),
                                               '\n', absl::SkipEmpty())) {
    // A torn or interleaved line would fail this pattern.
    ASSERT_THAT(std::string(line),
                MatchesRegex(".* \\[INFO\\] info\\(_:\\):72: [0-9]+ [0-9]+"));
    // The thread and line numbers are the last two words, since the date prefix also contains
    // spaces.
    std::vector<absl::string_view> words = absl::StrSplit(line, ' ');
    int t = 0, i = 0;
    ASSERT_TRUE(absl::SimpleAtoi(words[words.size() - 2], &t));
    ASSERT_TRUE(absl::SimpleAtoi(words.back(), &i));
    by_thread[t].push_back(i);
  }
  for (const auto& [t, sequence] : by_thread) {
    EXPECT_EQ(sequence.back(), kLines - 1) << t;
    // Consecutive numbers show that no line was lost or reordered between the first kept line and
    // the last.
    for (size_t k = 1; k < sequence.size(); ++k)
      ASSERT_EQ(sequence[k], sequence[k - 1] + 1) << t;
  }
}

}  // namespace
}  // namespace analytics
