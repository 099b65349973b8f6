/*
 * Tests the log sink through its registering wrapper, reading back the captured system log and
 * keeping only the lines that carry the sink's "ZarnLog: " prefix. The checks cover three things:
 * the whole formatted line reaches the system log; lines reach a custom logger only while the
 * wrapper is registered and a logger is set, and never twice; and text that is not UTF-8 stays in
 * the system log. RecordingLogger stores lines under its own mutex and logs from inside log(),
 * which sends a line back through the sink on the same thread.
 */
#include "iPhone/Shared/Subscriptions/ZarnLogSink.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/log/log.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/system_log/system_log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RecordingLogger final : public privacy::tundra::ZarnLogging {
 public:
  // The line is stored before the LOG call, so the later count shows whether that inner line was
  // forwarded as well.
  platform::ErrorPtr log(const std::string& message) override {
    {
      absl::MutexLock lock(&mu_);
      lines_.push_back(message);
    }
    // A logger that logs through the engine's logging must not feed itself.
    LOG(INFO) << "logger saw a line";
    // The sink ignores the result, so success and failure behave the same here.
    return nullptr;
  }
  // Returns a copy, so callers can read it after the lock is released.
  std::vector<std::string> lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mu_);
};

std::vector<std::string> ZarnLogLines(
    const platform::ScopedSystemLogCapture& capture) {
  std::vector<std::string> lines;
  for (const std::string& text : capture.texts()) {
    // rfind starting at position 0 only matches at the start, so this is a prefix test that drops
    // unrelated captured texts.
    if (text.rfind("ZarnLog: ", 0) == 0) lines.push_back(text);
  }
  return lines;
}

TEST(ZarnLogSinkTest, WritesTheWholeLineToTheSystemLog) {
  platform::ScopedSystemLogCapture system_log;
  ZarnLogSinkWrapper wrapper;
  ZarnLog("[%@] hello %d", std::string("me"), 7);
  const std::vector<std::string> lines = ZarnLogLines(system_log);
  ASSERT_EQ(lines.size(), 1u);
  // "I" is the severity letter that begins the logging prefix of an INFO line.
  EXPECT_THAT(lines[0], StartsWith("ZarnLog: I"));
  EXPECT_THAT(lines[0], HasSubstr("ZarnLog:25] [me] hello 7\n"));
}

TEST(ZarnLogSinkTest, ForwardsLinesToTheCustomLoggerWithoutLooping) {
  platform::ScopedSystemLogCapture system_log;
  auto logger = std::make_shared<RecordingLogger>();
  {
    ZarnLogSinkWrapper wrapper;
    // Logged before any logger is set, so it goes only to the system log.
    LOG(INFO) << "before";
    wrapper.setCustomLogger(logger);
    LOG(INFO) << "after";
  }
  // The wrapper is already gone and its sink removed, so this line neither reaches the logger nor
  // appears with the prefix.
  LOG(INFO) << "unregistered";
  const std::vector<std::string> forwarded = logger->lines();
  // One entry proves both that "before" was not forwarded and that the logger's own LOG line was
  // not handed back to it.
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_THAT(forwarded[0], HasSubstr("] after\n"));
  // The logger's own line was not handed back to it.
  const std::vector<std::string> lines = ZarnLogLines(system_log);
  ASSERT_GE(lines.size(), 2u);
  // Send writes to the system log before forwarding, so the order is "before", then "after", then
  // the logger's own line; the system log gets the exact forwarded text behind the prefix.
  EXPECT_EQ(lines[1], "ZarnLog: " + forwarded[0]);
}

TEST(ZarnLogSinkTest, TextThatIsNotUtf8StaysInTheSystemLog) {
  platform::ScopedSystemLogCapture system_log;
  auto logger = std::make_shared<RecordingLogger>();
  ZarnLogSinkWrapper wrapper;
  wrapper.setCustomLogger(logger);
  // The byte 0xFF never occurs in valid UTF-8, so the sink keeps this line out of the custom
  // logger.
  LOG(INFO) << "bad \xff byte";
  EXPECT_TRUE(logger->lines().empty());
  EXPECT_EQ(ZarnLogLines(system_log).size(), 1u);
}

}  // namespace
