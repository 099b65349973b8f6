/*
 * Exercises the file logger outside the extension against a temporary folder, with a clock the
 * fixture moves through micros_. The cases cover naming files by the clock, filling files up to
 * the counted-byte limit, and deleting the oldest files past the count limit. They also check that
 * names rise strictly under a frozen or backward clock, that files outside the naming rule are
 * ignored, clearing, taking up existing files, and a folder that cannot be made. The shared
 * instance is checked in child processes because it is made once per process.
 */
#include "iPhone/Shared/Subscriptions/SUBSFileLogger.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

class FileLoggerTest : public ::testing::Test {
 protected:
  // The defaults equal kDefaultMaxFileSize and kDefaultMaxFileCount, and each logger reads the
  // time from micros_, so a case moves the clock by changing that one value.
  std::shared_ptr<SUBSFileLogger> MakeLogger(int32_t maxFileSize = 5120,
                                             int32_t maxFileCount = 100) {
    SUBSFileLogger::Environment environment;
    environment.now = [this] { return absl::FromUnixMicros(micros_.load()); };
    return std::make_shared<SUBSFileLogger>(base_, maxFileSize, maxFileCount,
                                            environment);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Lists the folder directly rather than through the logger, so the checks see what is really
    // on disk.
    files_.contentsOfDirectoryAtPath(folder_, &names);
    return names;
  }
  std::string Contents(const std::string& path) const {
    // A missing file reads as "(missing)", so a content check against it fails with visible text
    // instead of an empty string.
    return files_.contentsAtPath(path).value_or("(missing)");
  }

  vt_testing::ScopedTempDir temp_;
  // Outside the extension: no "NetworkExtension" in the Info.plist.
  platform::ScopedMainBundle bundle_{platform::Bundle()};
  const platform::FileManager& files_ = platform::FileManager::defaultManager();
  const std::string folder_ = temp_.Child("Application Support");
  const std::string base_ = folder_ + "/Log";
  // The starting time; the first file name below shows it as the seconds, a dot and six
  // microsecond digits.
  std::atomic<int64_t> micros_{1700000000123456};
};

TEST_F(FileLoggerTest, FirstLineStartsAFileNamedByTheTime) {
  auto logger = MakeLogger();
  EXPECT_EQ(logger->log("first line"), nullptr);
  EXPECT_THAT(Names(), ElementsAre("Log1700000000.123456"));
  EXPECT_EQ(Contents(base_ + "1700000000.123456"), "first line\n");
  // Ten counted bytes, because the line break written after "first line" is not counted.
  EXPECT_EQ(logger->currentFileSize(), 10u);
}

TEST_F(FileLoggerTest, LinesFillAFileUpToTheLimitOfCountedBytes) {
  auto logger = MakeLogger();
  const std::string line(100, 'x');
  // Each 100-byte line counts 100. Fifty-one lines make 5100, and a 52nd would reach 5200, past
  // 5120, so it opens the second file. That way 102 lines fill exactly two files.
  for (int i = 0; i < 102; ++i) {
    micros_ += 1000;
    ASSERT_EQ(logger->log(line), nullptr);
  }
  const std::vector<std::string> paths = logger->sortedPaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(Contents(paths[0]).size(), 5151u);  // 51 lines with their breaks
  EXPECT_EQ(Contents(paths[1]).size(), 5151u);
  EXPECT_EQ(logger->currentFileSize(), 5100u);
  // A line longer than the limit gets a file of its own.
  ASSERT_EQ(logger->log(std::string(6000, 'y')), nullptr);
  // The 6000-byte file is already over the limit, so even a one-byte line starts a fourth file.
  ASSERT_EQ(logger->log("z"), nullptr);
  EXPECT_EQ(logger->sortedPaths().size(), 4u);
}

TEST_F(FileLoggerTest, AtMostMaxFileCountFilesAreKeptOldestDeletedFirst) {
  auto logger = MakeLogger();
  for (int i = 0; i < 130; ++i) {
    ASSERT_EQ(logger->log(absl::StrCat(i, ":", std::string(5100, 'x'))),
              nullptr);
    ASSERT_LE(Names().size(), 100u);
  }
  const std::vector<std::string> paths = logger->sortedPaths();
  ASSERT_EQ(paths.size(), 100u);
  EXPECT_EQ(Contents(paths.front()).substr(0, 3), "30:");
  EXPECT_EQ(Contents(paths.back()).substr(0, 4), "129:");
}

TEST_F(FileLoggerTest, NamesIncreaseStrictlyWithAFrozenOrBackwardClock) {
  // A one-byte limit puts each line in its own file, so the file order must equal the line order
  // checked below.
  auto logger = MakeLogger(/*maxFileSize=*/1, /*maxFileCount=*/10);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(logger->log(absl::StrCat(i)), nullptr);
  micros_ -= 5000000;  // set back
  ASSERT_EQ(logger->log("5"), nullptr);
  // A new logger over the same folder continues above the newest name.
  auto again = MakeLogger(1, 10);
  ASSERT_EQ(again->log("6"), nullptr);
  const std::vector<std::string> paths = again->sortedPaths();
  ASSERT_EQ(paths.size(), 7u);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Contents(paths[i]), absl::StrCat(i, "\n")) << paths[i];
  }
  // fetchLogs joins the files oldest first, so this order holds only if names given under the
  // frozen and set-back clock still sort in writing order.
  EXPECT_EQ(again->fetchLogs(), "0\n1\n2\n3\n4\n5\n6\n");
}

TEST_F(FileLoggerTest, OnlyItsOwnFilesAreListedRotatedOrCleared) {
  // Decoys: a subfolder holding a look-alike, and names that are the base name alone or followed
  // by letters, a dot or other text.
  ASSERT_EQ(files_.createDirectoryAtPath(folder_ + "/Logs", true), nullptr);
  for (const char* name : {"Logs/Log1", "Logbook", "Log.txt", "Log12abc", "Log",
                           "Log1.", "ZarnSession"}) {
    ASSERT_TRUE(files_.createFileAtPath(folder_ + "/" + name, "keep"));
  }
  auto logger = MakeLogger(/*maxFileSize=*/1, /*maxFileCount=*/2);
  EXPECT_TRUE(logger->sortedPaths().empty());
  // With room for two files, four lines leave the last two. fetchLogs reads only those and none of
  // the decoys' "keep".
  for (int i = 0; i < 4; ++i) ASSERT_EQ(logger->log("line"), nullptr);
  EXPECT_EQ(logger->sortedPaths().size(), 2u);
  EXPECT_EQ(logger->fetchLogs(), "line\nline\n");
  EXPECT_EQ(logger->clearLogs(), nullptr);
  EXPECT_THAT(Names(), ElementsAre("Log", "Log.txt", "Log1.", "Log12abc",
                                   "Logbook", "Logs", "ZarnSession"));
  // The file inside the subfolder survives, because only files directly in the folder count.
  EXPECT_TRUE(files_.fileExistsAtPath(folder_ + "/Logs/Log1"));
}

TEST_F(FileLoggerTest,
       ClearingThenFetchingGivesNothingAndTheNextLineStartsAFile) {
  auto logger = MakeLogger();
  ASSERT_EQ(logger->log("a"), nullptr);
  ASSERT_EQ(logger->log("b"), nullptr);
  EXPECT_EQ(logger->fetchLogs(), "a\nb\n");
  EXPECT_EQ(logger->clearLogs(), nullptr);
  // An empty folder fetches as an empty string, not as nothing.
  EXPECT_EQ(logger->fetchLogs(), "");
  EXPECT_TRUE(logger->sortedPaths().empty());
  micros_ += 1;
  ASSERT_EQ(logger->log("c"), nullptr);
  EXPECT_EQ(logger->sortedPaths().size(), 1u);
  EXPECT_EQ(logger->fetchLogs(), "c\n");
}

TEST_F(FileLoggerTest, ExistingFilesAreTakenUpAtConstruction) {
  ASSERT_EQ(files_.createDirectoryAtPath(folder_, true), nullptr);
  // The newer name is created first to show that the order comes from the numbers: 3 sorts before
  // 20.5, though the text "20.5" sorts before "3".
  ASSERT_TRUE(files_.createFileAtPath(base_ + "20.5", "newer"));
  ASSERT_TRUE(files_.createFileAtPath(base_ + "3", "older"));
  auto logger = MakeLogger();
  EXPECT_THAT(logger->sortedPaths(), ElementsAre(base_ + "3", base_ + "20.5"));
  // Five is the length of "newer", the newest file's bytes, which are taken up as the current
  // size.
  EXPECT_EQ(logger->currentFileSize(), 5u);
  ASSERT_TRUE(files_.createFileAtPath(base_ + "4", "\xff"));
  // The file made after construction is still read, and its byte 0xff is never valid UTF-8, so the
  // whole fetch gives nothing.
  EXPECT_EQ(logger->fetchLogs(), std::nullopt);  // not UTF-8
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeEndsTheLineWithItsError) {
  ASSERT_TRUE(files_.createFileAtPath(temp_.Child("file"), ""));
  // A regular file sits where a folder on the path is needed, so the folder cannot be made.
  SUBSFileLogger logger(temp_.Child("file/folder/Log"));
  EXPECT_NE(logger.log("line"), nullptr);
  // No file was made, so fetching gives an empty string rather than nothing.
  EXPECT_EQ(logger.fetchLogs(), "");
}

// The shared logger is made once per process: each case runs in a child.
TEST(FileLoggerSharedInstanceTest, ItLivesInApplicationSupportWhenThereIsOne) {
  // The threadsafe style runs the test binary again for the child, so the child does not inherit a
  // shared logger already made by the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vt_testing::ScopedTempDir temp;
        platform::ScopedHomeDirectory home(temp.path());
        platform::ScopedMainBundle bundle{platform::Bundle()};
        std::shared_ptr<SUBSFileLogger> logger =
            SUBSFileLogger::sharedInstance();
        const bool ok = logger != nullptr && logger->log("line") == nullptr &&
                        logger->sortedPaths().size() == 1 &&
                        logger->sortedPaths()[0].rfind(
                            temp.Child(".local/share/Log"), 0) == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FileLoggerSharedInstanceTest, NoApplicationSupportMeansNoSharedLogger) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The home lies beneath a regular file, so no folder can be made under it and sharedInstance
  // gives null.
  EXPECT_EXIT(
      {
        vt_testing::ScopedTempDir temp;
        platform::FileManager::defaultManager().createFileAtPath(
            temp.Child("file"), "");
        platform::ScopedHomeDirectory home(temp.Child("file/home"));
        _exit(SUBSFileLogger::sharedInstance() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
