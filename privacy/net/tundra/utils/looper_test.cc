/*
 * Tests LooperThread end to end through real threads: post order and draining after Stop, refusal
 * of late or empty tasks, the lifecycle log lines, Join from another thread, clean-up handler
 * order, the destructor, the per-thread current looper and the operating-system thread name. Tasks
 * report back through atomics, Notifications and the Trace list, and each test calls Join (or
 * destroys the looper) before it reads them. Log assertions rely on ScopedLogCapture collecting
 * the looper's lines.
 */
#include "privacy/net/tundra/utils/looper.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra::utils {
namespace {

using ::privacy::tundra::fakes::CountLogLines;
using ::privacy::tundra::fakes::HasLogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Used only as the time limit for waiting on a log line, so a hang fails the test instead of
// blocking it.
constexpr absl::Duration kWait = absl::Seconds(30);

// A thread-safe list the tasks append to.
class Trace {
 public:
  // Tasks run on the looper thread while the test thread reads, so both methods take the lock;
  // entries() returns a copy.
  void Add(std::string entry) {
    absl::MutexLock lock(&mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    absl::MutexLock lock(&mutex_);
    return entries_;
  }

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(LooperThreadTest, RunsTasksInPostOrderAndDrainsAfterStop) {
  LooperThread looper("Order Looper");
  absl::Notification release;
  Trace trace;
  // The first task holds the thread, so everything below is still queued when
  // Stop() returns.
  looper.Post([&] {
    release.WaitForNotification();
    trace.Add("0");
  });
  // i is captured by value because the loop variable changes before the tasks run.
  for (int i = 1; i < 50; ++i) {
    EXPECT_TRUE(looper.Post([&trace, i] { trace.Add(std::to_string(i)); }));
  }
  looper.Stop();
  release.Notify();
  looper.Join();

  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
  // The expected entries are "0" to "49" in order. This proves that Stop keeps the 49 tasks
  // already queued and runs them after the blocking first task.
  EXPECT_EQ(trace.entries(), expected);
}

TEST(LooperThreadTest, PostsFromSeveralThreadsAllRunOnOneThread) {
  LooperThread looper("Busy Looper");
  std::atomic<int> ran{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> running{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    // Four posters each post 100 tasks, so 400 should run.
    posters.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        looper.Post([&] {
          // fetch_add returns the previous count. A nonzero value means another task was still
          // inside, so two tasks ran at once on different threads.
          if (running.fetch_add(1) != 0) overlapped = true;
          ++ran;
          running.fetch_sub(1);
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  looper.Stop();
  looper.Join();
  EXPECT_EQ(ran.load(), 400);
  EXPECT_FALSE(overlapped.load());
}

TEST(LooperThreadTest, RefusesPostsAfterStopWithErrorLog) {
  vt_testing::ScopedLogCapture logs;
  LooperThread looper("Stopped Looper");
  std::atomic<bool> late_task_ran{false};
  std::atomic<bool> post_from_task_result{true};
  absl::Notification first_task_done;
  looper.Post([&] {
    // Stop() from a task of the same looper is allowed; posts after it are
    // refused, also from here.
    looper.Stop();
    // The task calls Stop first, so this Post is refused even though it comes from the looper's
    // own thread.
    post_from_task_result = looper.Post([&] { late_task_ran = true; });
    first_task_done.Notify();
  });
  // Waiting here makes sure the task's Stop has already happened before the test thread posts, so
  // that this post is refused too and the log holds exactly two refusals.
  first_task_done.WaitForNotification();
  EXPECT_FALSE(looper.Post([&] { late_task_ran = true; }));
  looper.Join();

  EXPECT_FALSE(post_from_task_result.load());
  EXPECT_FALSE(late_task_ran.load());
  EXPECT_EQ(
      CountLogLines(logs, "Tried to Post to stopped Looper: Stopped Looper"),
      2);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Tried to Post to stopped Looper: Stopped Looper"));
}

TEST(LooperThreadTest, RefusesEmptyTaskWithErrorLog) {
  vt_testing::ScopedLogCapture logs;
  LooperThread looper("Empty Looper");
  // nullptr converts to an empty std::function, just like the default-constructed Task in the next
  // line.
  EXPECT_FALSE(looper.Post(nullptr));
  EXPECT_FALSE(looper.Post(LooperThread::Task()));
  std::atomic<bool> ran{false};
  EXPECT_TRUE(looper.Post([&] { ran = true; }));  // The looper keeps working.
  looper.Stop();
  looper.Join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kError,
                 "Tried to Post an empty task to Looper: Empty Looper"));
}

TEST(LooperThreadTest, LogsItsLifecycleAndSecondStopChangesNothing) {
  vt_testing::ScopedLogCapture logs;
  {
    LooperThread looper("Life Looper");
    looper.Stop();
    looper.Stop();
    looper.Join();
  }
  // The destructor calls Stop a third time. Only the first call enters lame-duck mode, so the log
  // shows one "entering" line and two "already" lines.
  EXPECT_EQ(CountLogLines(logs, "Stop() called for looper: Life Looper"),
            3);  // The destructor too.
  EXPECT_EQ(CountLogLines(logs, "Looper entering lame-duck mode: Life Looper"),
            1);
  EXPECT_EQ(
      CountLogLines(logs, "Looper already in lame-duck mode: Life Looper"), 2);
  for (const char* line :
       {"Starting Looper: Life Looper",
        "Looper Life Looper is in lameduck mode and the queue is empty. "
        "Stopping...",
        "Running cleanup handlers for looper: Life Looper",
        "Stopped Looper: Life Looper", "Join() called for looper: Life Looper",
        "Looper is joined: Life Looper"}) {
    EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo, line)) << line;
  }
}

TEST(LooperThreadTest, JoinWithoutStopWaitsForAnotherThreadToStop) {
  vt_testing::ScopedLogCapture logs;
  LooperThread looper("Patient Looper");
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    looper.Join();
    joined = true;
  });
  // Seeing the waiting line shows that the joiner is blocked inside Join, and that Join on its own
  // never stops the looper.
  ASSERT_TRUE(logs.WaitForLine(
      "Waiting for looper to be stopped: Patient Looper", kWait));
  EXPECT_FALSE(joined.load());
  std::atomic<bool> ran{false};
  looper.Post([&] { ran = true; });
  looper.Stop();
  joiner.join();
  EXPECT_TRUE(joined.load());
  EXPECT_TRUE(ran.load());
}

TEST(LooperThreadTest, CleanupHandlersRunAfterLastTaskUntilQueueFoundEmpty) {
  vt_testing::ScopedLogCapture logs;
  Trace trace;
  LooperThread looper("Cleanup Looper");
  // A handler added before any task has run still runs only after the last task.
  looper.AddCleanupHandler([&] { trace.Add("handler added before any task"); });
  looper.Post([&] {
    trace.Add("task 1");
    looper.AddCleanupHandler([&] {
      trace.Add("handler added by a task");
      // This handler is added while clean-up is running. It still runs because the clean-up queue
      // closes only when it is found empty.
      looper.AddCleanupHandler(
          [&] { trace.Add("handler added by a handler"); });
    });
  });
  looper.Post([&] { trace.Add("task 2"); });
  looper.Stop();
  looper.Join();
  // Join has returned, so the clean-up queue is closed. This handler is dropped with an error log
  // and never appears in the trace.
  looper.AddCleanupHandler([&] { trace.Add("too late"); });

  EXPECT_THAT(
      trace.entries(),
      ElementsAre("task 1", "task 2", "handler added before any task",
                  "handler added by a task", "handler added by a handler"));
  EXPECT_TRUE(HasLogLine(
      logs, absl::LogSeverity::kError,
      "Tried to AddCleanupHandler too late for Looper: Cleanup Looper"));
}

TEST(LooperThreadTest, DestroyingARunningLooperRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  absl::Notification release;
  auto looper = std::make_unique<LooperThread>("Doomed Looper");
  looper->Post([&] {
    release.WaitForNotification();
    ++ran;
  });
  for (int i = 0; i < 10; ++i) looper->Post([&] { ++ran; });
  release.Notify();
  // reset runs the destructor, which drains the queue. All 11 tasks (the blocking one and the 10
  // behind it) must have run by the time it returns.
  looper.reset();
  EXPECT_EQ(ran.load(), 11);
}

TEST(LooperThreadTest, CurrentLooperIsSetOnlyOnItsOwnThread) {
  // The test thread is not a looper thread, so the thread-local pointer is null here before and
  // after.
  EXPECT_EQ(LooperThread::GetCurrentLooper(), nullptr);
  LooperThread looper("Current Looper");
  LooperThread other("Other Looper");
  std::atomic<LooperThread*> seen_inside{nullptr};
  std::atomic<LooperThread*> seen_in_cleanup{nullptr};
  looper.Post([&] { seen_inside = LooperThread::GetCurrentLooper(); });
  looper.AddCleanupHandler(
      [&] { seen_in_cleanup = LooperThread::GetCurrentLooper(); });
  std::atomic<LooperThread*> seen_in_other{nullptr};
  other.Post([&] { seen_in_other = LooperThread::GetCurrentLooper(); });
  looper.Stop();
  looper.Join();
  other.Stop();
  other.Join();

  EXPECT_EQ(seen_inside.load(), &looper);
  EXPECT_EQ(seen_in_cleanup.load(), &looper);
  EXPECT_EQ(seen_in_other.load(), &other);
  EXPECT_EQ(LooperThread::GetCurrentLooper(), nullptr);
}

// pthread_getname_np reads the calling thread's name, so the read is posted to run on the looper's
// own thread. The 64-byte buffer is larger than any name the kernel keeps.
std::string ThreadNameOf(LooperThread& looper) {
  std::string name;
  absl::Notification done;
  looper.Post([&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    done.Notify();
  });
  done.WaitForNotification();
  return name;
}

TEST(LooperThreadTest,
     OsThreadNameIsCutToFifteenBytesWhileLooperKeepsFullName) {
  LooperThread auth("Auth Looper");
  EXPECT_EQ(auth.name(), "Auth Looper");
  // "Looper: Auth Looper" is 19 bytes, and only its first 15 bytes reach the kernel.
  EXPECT_EQ(ThreadNameOf(auth), "Looper: Auth Lo");

  LooperThread short_name("Tundra");
  EXPECT_EQ(ThreadNameOf(short_name), "Looper: Tundra");
}

TEST(LooperThreadTest, OsNameNeverSplitsAUtf8Character) {
  struct Case {
    std::string looper_name;
    std::string os_name;
  };
  // Trace of the UTF-8 case: "Looper: abcdef" is 14 bytes, so byte 15 is the second byte of the
  // pair and the cut backs up to 14. With "abcde" the pair ends exactly at byte 15 and is kept.
  const Case cases[] = {
      {"", "Looper: "},
      {"1234567", "Looper: 1234567"},
      {"12345678", "Looper: 1234567"},
      {"HttpFetcher", "Looper: HttpFet"},
      // "\xC3\xBC" is one character; cutting at 15 bytes would leave half of
      // it.
      {"abcdef\xC3\xBCx", "Looper: abcdef"},
      {"abcde\xC3\xBCx", "Looper: abcde\xC3\xBC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooperThreadOsName(c.looper_name), c.os_name) << c.looper_name;
  }
}

TEST(LooperThreadDeathTest, JoinOnItsOwnThreadIsFatal) {
  // The posted task calls Join on the looper's own thread, which hits LOG(FATAL). The parentheses
  // in the expected message are escaped because it is a regular expression.
  EXPECT_DEATH(
      {
        LooperThread looper("Self Looper");
        looper.Post([&] { looper.Join(); });
        looper.Stop();
        looper.Join();
      },
      "Join\\(\\) was called on thread for Looper Self Looper");
}

}  // namespace
}  // namespace privacy::tundra::utils
