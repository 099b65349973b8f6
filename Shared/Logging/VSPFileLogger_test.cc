/*
 * Tests the file logger end to end on real files in a temporary folder. They cover the two ways
 * creation fails, appending to an existing file and the creation mode of a new one, and messages
 * whose formatted text is empty or missing. They also cover repeated write failures on a device
 * that is always full, and whole lines under concurrent logging. Each test reads the file back
 * with Contents and compares the bytes exactly.
 */
#include "Shared/Logging/VSPFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/system_log/system_log_capture.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// Builds an info-level message with the format "%@" and the given text. Every other optional field
// is empty and the metadata is null.
VSPLogMessage::Ptr Message(std::optional<std::string> text,
                           std::optional<std::string> function = "fn") {
  return std::make_shared<const VSPLogMessage>(
      VSPLogLevelInfo, "%@", std::move(text), "f.cc", std::move(function), 1,
      std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr);
}

// Reads the whole file. A failed read gives "<unreadable>", which matches no expected contents.
std::string Contents(const std::string& path) {
  return platform::FileManager::defaultManager().contentsAtPath(path).value_or(
      "<unreadable>");
}

// Gives a fixed text for every message.
class FixedFormatter final : public VSPLogFormatter {
 public:
  explicit FixedFormatter(std::optional<std::string> text)
      : text_(std::move(text)) {}
  std::optional<std::string> formattedLogMessage(
      const VSPLogMessage&) const override {
    return text_;
  }

 private:
  const std::optional<std::string> text_;
};

class VSPFileLoggerTest : public ::testing::Test {
 protected:
  vt_testing::ScopedTempDir temp_;
};

TEST_F(VSPFileLoggerTest, AnEmptyPathFailsWithTheLoggersOwnError) {
  platform::ErrorPtr error;
  EXPECT_EQ(
      VSPFileLogger::fileLoggerForLoggingAtPath("", 0600, nullptr, &error),
      nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), VSPFileLoggerErrorDomain);
  EXPECT_EQ(error->code(), -1);
  EXPECT_TRUE(error->user_info().empty());
  // Without an error place it fails the same, silently.
  EXPECT_EQ(
      VSPFileLogger::fileLoggerForLoggingAtPath("", 0600, nullptr, nullptr),
      nullptr);
}

// The path's parent folder does not exist, so the open fails with ENOENT, and that errno is passed
// through in the POSIX domain.
TEST_F(VSPFileLoggerTest, AMissingFolderFailsWithTheSystemsError) {
  platform::ErrorPtr error;
  EXPECT_EQ(VSPFileLogger::fileLoggerForLoggingAtPath(
                temp_.Child("missing/log.txt"), 0600, nullptr, &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::kPosixErrorDomain);
  EXPECT_EQ(error->code(), ENOENT);
}

TEST_F(VSPFileLoggerTest, AppendsOneLinePerMessage) {
  const std::string path = temp_.Child("log.txt");
  // The file already exists with one line, so the logger appends after it and the 0640 creation
  // mode is not used.
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      path, "earlier\n", 0600));
  auto filter = std::make_shared<const VSPLogNoFilter>();
  platform::ErrorPtr error;
  auto logger =
      VSPFileLogger::fileLoggerForLoggingAtPath(path, 0640, filter, &error);
  ASSERT_NE(logger, nullptr) << error->description();
  EXPECT_EQ(logger->filter(), filter);
  EXPECT_NE(
      dynamic_cast<const VSPFileLoggerFormatter*>(logger->formatter().get()),
      nullptr);
  logger->logWithMessage(Message("first"));
  // With no text, the default formatter gives "(null)".
  logger->logWithMessage(Message(std::nullopt));
  // "%@" in the text is written as it stands. The default formatter does not expand it.
  logger->logWithMessage(Message("third %@"));
  // A null message writes nothing: the expected contents hold only three new lines.
  logger->logWithMessage(nullptr);
  EXPECT_EQ(Contents(path), "earlier\nfirst\n(null)\nthird %@\n");
}

TEST_F(VSPFileLoggerTest, NewFilesGetTheCreationMode) {
  const std::string path = temp_.Child("private.log");
  auto logger =
      VSPFileLogger::fileLoggerForLoggingAtPath(path, 0600, nullptr, nullptr);
  ASSERT_NE(logger, nullptr);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits of st_mode and leaves only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(VSPFileLoggerTest, EmptyOrMissingTextsWriteNothing) {
  const std::string path = temp_.Child("log.txt");
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    auto logger = VSPFileLogger::fileLoggerForLoggingAtPath(
        path, 0600, nullptr, std::make_shared<FixedFormatter>(text), nullptr);
    ASSERT_NE(logger, nullptr);
    logger->logWithMessage(Message("ignored"));
  }
  EXPECT_EQ(Contents(path), "");
}

TEST_F(VSPFileLoggerTest, AFailedWriteIsReportedOnceAndLoggingGoesOn) {
  platform::ScopedSystemLogCapture system_log;
  // Every write to /dev/full fails with ENOSPC, so each line is lost.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  VSPFileLogger logger(std::make_shared<const platform::FileHandle>(fd, true),
                       nullptr);
  for (int i = 0; i < 3; ++i) logger.logWithMessage(Message("lost"));
  // All three lines count as failed. Only the first failure reaches the system log, because the
  // failing state stays set while writes keep failing.
  EXPECT_EQ(logger.failedWriteCount(), 3u);
  ASSERT_EQ(system_log.texts().size(), 1u);
  EXPECT_THAT(system_log.texts()[0], HasSubstr("VSPFileLogger: cannot write"));
  EXPECT_THAT(system_log.texts()[0], HasSubstr("No space left on device"));
}

TEST_F(VSPFileLoggerTest, ConcurrentLinesLandWhole) {
  const std::string path = temp_.Child("log.txt");
  auto logger =
      VSPFileLogger::fileLoggerForLoggingAtPath(path, 0600, nullptr, nullptr);
  ASSERT_NE(logger, nullptr);
  // 8 × 200 = 1600 lines of more than 100 bytes each. A line split across writes or interleaved
  // with another would break either the count or the regex.
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger->logWithMessage(Message(
            absl::StrCat("thread ", t, " line ", i, std::string(100, '.'))));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines =
      absl::StrSplit(Contents(path), '\n', absl::SkipEmpty());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines)
    EXPECT_THAT(line,
                ::testing::MatchesRegex("thread [0-9] line [0-9]+\\.{100}"));
}

}  // namespace
