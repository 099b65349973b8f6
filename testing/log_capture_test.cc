/*
 * Tests for ScopedLogCapture, which records log messages only while the object is alive. The tests
 * check the captured texts in order, each entry's severity, verbosity, source basename and
 * prefixed text, and the substring queries Contains and Count. They also check that Clear empties
 * the capture, and that WaitForLine finds lines logged before or during the wait and gives up when
 * the limit runs out.
 */
#include "testing/log_capture.h"

#include <thread>

#include "absl/log/log.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vt_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ScopedLogCaptureTest, CollectsMessagesWithSeverityWhileAlive) {
  // Logged before the capture exists, so Contains("before capture") below must be false.
  LOG(INFO) << "before capture";
  std::vector<CapturedLog> entries;
  {
    ScopedLogCapture logs;
    LOG(INFO) << "first rekey";
    LOG(ERROR) << "second rekey";
    VLOG(0) << "verbose zero";
    // Copied while the capture is alive, so the entries can still be checked after it is
    // destroyed.
    entries = logs.entries();
    EXPECT_THAT(logs.texts(),
                ElementsAre("first rekey", "second rekey", "verbose zero"));
    EXPECT_TRUE(logs.Contains("rekey"));
    EXPECT_FALSE(logs.Contains("before capture"));
    // Count counts the messages that contain the substring: "first rekey" and "second rekey" make
    // 2.
    EXPECT_EQ(logs.Count("rekey"), 2);
    EXPECT_EQ(logs.Count("third"), 0);
    logs.Clear();
    EXPECT_THAT(logs.texts(), IsEmpty());
  }
  LOG(INFO) << "after capture";  // Nothing is left registered.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kInfo);
  EXPECT_EQ(entries[1].severity, absl::LogSeverity::kError);
  EXPECT_EQ(entries[2].verbosity, 0);
  EXPECT_EQ(entries[1].source_basename, "log_capture_test.cc");
  // The prefix begins with the severity letter, E for an error, and ends with "] " just before the
  // message text.
  EXPECT_THAT(entries[1].text_with_prefix, ::testing::StartsWith("E"));
  EXPECT_THAT(entries[1].text_with_prefix,
              ::testing::EndsWith("] second rekey"));
}

TEST(ScopedLogCaptureTest, WaitForLineReturnsWhenAnotherThreadLogsIt) {
  ScopedLogCapture logs;
  absl::Notification waiting_soon;
  std::thread logger([&] {
    waiting_soon.WaitForNotification();
    // A non-matching line comes first, so WaitForLine must skip lines that do not contain the
    // substring.
    LOG(INFO) << "unrelated";
    LOG(INFO) << "tunnel connected to 192.0.2.1";
  });
  waiting_soon.Notify();
  EXPECT_TRUE(logs.WaitForLine("tunnel connected", absl::Seconds(60)));
  logger.join();
}

TEST(ScopedLogCaptureTest, WaitForLineSeesEarlierLinesAndTimesOut) {
  ScopedLogCapture logs;
  LOG(WARNING) << "already here";
  // A zero limit still succeeds for a line captured earlier, so lines already held are checked
  // before any waiting.
  EXPECT_TRUE(logs.WaitForLine("already", absl::ZeroDuration()));
  EXPECT_FALSE(logs.WaitForLine("never logged", absl::ZeroDuration()));
}

}  // namespace
}  // namespace vt_testing
