// Sink registration and dispatch, including concurrent logging and sinks that
// log.

#include "absl/log/log_sink.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "absl/log/log_sink_registry.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::HasSubstr;
using ::vt_testing::ScopedLogCapture;

class CountingSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry&) override {
    sends_.fetch_add(1, std::memory_order_relaxed);
  }
  void Flush() override { flushes_.fetch_add(1, std::memory_order_relaxed); }
  int sends() const { return sends_.load(std::memory_order_relaxed); }
  int flushes() const { return flushes_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> sends_{0};
  std::atomic<int> flushes_{0};
};

TEST(LogSinkTest, RemovedSinkGetsNothingMore) {
  CountingSink first;
  CountingSink second;
  absl::AddLogSink(&first);
  absl::AddLogSink(&second);
  LOG(INFO) << "to both";
  absl::RemoveLogSink(&first);
  LOG(INFO) << "to second";
  absl::FlushLogSinks();
  absl::RemoveLogSink(&second);
  LOG(INFO) << "to none";
  absl::FlushLogSinks();
  EXPECT_EQ(first.sends(), 1);
  EXPECT_EQ(first.flushes(), 0);
  EXPECT_EQ(second.sends(), 2);
  EXPECT_EQ(second.flushes(), 1);
}

// A message's own sinks: ToSinkAlso adds one to the usual destinations,
// ToSinkOnly replaces them (stderr included).
TEST(LogSinkTest, MessageSinksAlsoAndOnly) {
  ScopedLogCapture registered;
  CountingSink extra;
  ::testing::internal::CaptureStderr();
  LOG(ERROR).ToSinkAlso(&extra) << "also line";
  LOG(ERROR).ToSinkOnly(&extra) << "only line";
  LOG(ERROR).ToSinkAlso(nullptr) << "plain line";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(extra.sends(), 2);
  EXPECT_TRUE(registered.Contains("also line"));
  EXPECT_FALSE(registered.Contains("only line"));
  EXPECT_TRUE(registered.Contains("plain line"));
  EXPECT_THAT(err, HasSubstr("also line"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("only line")));
}

// A sink that logs, flushes and checks for its own recursion from inside Send.
class LoggingSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    const int depth = ++depth_;
    max_depth_ = std::max(max_depth_.load(), depth);
    sends_.fetch_add(1);
    LOG(WARNING) << "sink saw: " << entry.text_message();
    absl::FlushLogSinks();
    --depth_;
  }
  int sends() const { return sends_.load(); }
  int max_depth() const { return max_depth_.load(); }

 private:
  std::atomic<int> depth_{0};
  std::atomic<int> max_depth_{0};
  std::atomic<int> sends_{0};
};

TEST(LogSinkTest, MessageLoggedInsideASinkGoesToStderrOnly) {
  ScopedLogCapture
      logs;  // Registered before, so it sees the outer message first.
  LoggingSink sink;
  absl::AddLogSink(&sink);
  absl::ScopedStderrThreshold threshold(absl::LogSeverityAtLeast::kError);
  testing::internal::CaptureStderr();
  LOG(INFO) << "outer";
  const std::string err = testing::internal::GetCapturedStderr();
  absl::RemoveLogSink(&sink);

  EXPECT_EQ(sink.sends(), 1);
  EXPECT_EQ(sink.max_depth(), 1);
  EXPECT_EQ(logs.Count("outer"), 1);
  EXPECT_FALSE(logs.Contains("sink saw"));
  // Below the stderr threshold, but a nested message has nowhere else to go.
  EXPECT_THAT(err, HasSubstr("] sink saw: outer\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("] outer")));
}

TEST(LogSinkDeathTest, MisuseIsFatalNotADeadlock) {
  CountingSink sink;
  absl::AddLogSink(&sink);
  EXPECT_DEATH(absl::AddLogSink(&sink),
               "Duplicate log sinks are not supported");
  absl::RemoveLogSink(&sink);
  EXPECT_DEATH(absl::RemoveLogSink(&sink), "Mismatched log sink being removed");

  class RemovesItself final : public absl::LogSink {
   public:
    void Send(const absl::LogEntry&) override { absl::RemoveLogSink(this); }
  };
  EXPECT_DEATH(
      {
        absl::AddLogSink(new RemovesItself);
        LOG(INFO) << "go";
      },
      "called from inside a LogSink");
}

// Several threads log while sinks come and go. Each sink counts what it got;
// once removed, its count must not move. Run under ThreadSanitizer (the tsan
// preset) to check the dispatch for races.
TEST(LogSinkTest, ConcurrentLoggingWhileSinksAreAddedAndRemoved) {
  constexpr int kThreads = 6;
  constexpr int kMessagesPerThread = 400;
  constexpr int kSinkRounds = 50;
  absl::ScopedStderrThreshold quiet(absl::LogSeverityAtLeast::kError);
  ScopedLogCapture all;

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&go, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kMessagesPerThread; ++i)
        LOG(INFO) << "thread " << t << " message " << i;
    });
  }
  go.store(true);
  for (int round = 0; round < kSinkRounds; ++round) {
    auto sink = std::make_unique<CountingSink>();
    absl::AddLogSink(sink.get());
    std::this_thread::yield();
    absl::RemoveLogSink(sink.get());
    const int after_removal = sink->sends();
    LOG(INFO) << "round " << round;
    EXPECT_EQ(sink->sends(), after_removal);
    // Destroying it right away is safe: RemoveLogSink waited for calls in
    // progress.
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(all.entries().size(),
            static_cast<size_t>(kThreads * kMessagesPerThread + kSinkRounds));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(all.Count(absl::StrCat("thread ", t, " message ")),
              kMessagesPerThread);
  }
}

}  // namespace
