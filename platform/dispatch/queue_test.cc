/*
 * Exercises each queue kind end to end: serial queues keep order, run one task at a time, outlive
 * their owner and reject Sync on themselves; global queues run tasks and applies concurrently
 * without starving; the main queue runs only when drained or run; work items and After follow
 * cancellation and a virtual clock.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_clock.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(SerialQueueTest, RunsTasksInSubmissionOrderFromManyThreads) {
  auto queue = SerialQueue::Create("test.fifo");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // One vector per submitter lets each thread's order be checked even though the submissions of
  // the threads interleave.
  std::vector<std::vector<int>> seen(kThreads);  // only touched on the queue
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        queue->Async([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& thread : submitters) thread.join();
  // An empty Sync returns only after everything queued before it ran, so it works as a flush
  // before the results are read.
  queue->Sync([] {});
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i)
      EXPECT_EQ(seen[t][i], i);  // each submitter's order is kept
  }
}

TEST(SerialQueueTest, RunsOneTaskAtATime) {
  auto queue = SerialQueue::Create("test.exclusive");
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  for (int i = 0; i < 200; ++i) {
    queue->Async([&] {
      // fetch_add returns the earlier count, so a nonzero value means another task was still
      // inside; the yield widens that window.
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::yield();
      running.fetch_sub(1);
    });
  }
  queue->Sync([] {});
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(SerialQueueTest, SyncFromAnotherThreadRunsOnTheQueueAndWaits) {
  auto queue = SerialQueue::Create("test.sync");
  std::vector<int> order;
  queue->Async([&] { order.push_back(1); });
  bool on_queue = false;
  std::string label;
  std::thread other([&] {
    queue->Sync([&] {
      order.push_back(2);
      on_queue = queue->IsCurrent();
      label = Queue::CurrentLabel();
    });
  });
  // Joining first makes the task's writes visible here; the Sync returned only after the task ran
  // behind task 1.
  other.join();
  EXPECT_THAT(order, ElementsAre(1, 2));
  EXPECT_TRUE(on_queue);
  EXPECT_EQ(label, "test.sync");
  EXPECT_EQ(Queue::Current(), nullptr);  // the test thread is on no queue
}

TEST(SerialQueueTest, PendingTasksRunAfterTheOwnerLetsGo) {
  std::atomic<int> ran{0};
  Semaphore gate;
  Semaphore finished;
  {
    auto queue = SerialQueue::Create("test.orphan");
    // This task holds the queue's thread until gate is signalled, so the owner's reference goes
    // while ten tasks and the final signal still wait; the captured semaphore copies share their
    // counts.
    queue->Async([&ran, gate] {
      gate.Wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) queue->Async([&ran] { ++ran; });
    queue->Async([finished] { finished.Signal(); });
  }  // the owner lets go while the first task is still blocked
  gate.Signal();
  ASSERT_TRUE(finished.Wait(absl::Seconds(30)));
  // Ten from the loop plus the gated one.
  EXPECT_EQ(ran.load(), 11);
}

TEST(SerialQueueTest, LastReferenceDroppedInsideItsOwnTaskIsSafe) {
  auto queue = SerialQueue::Create("test.self-release");
  Semaphore done;
  // The heap holder becomes the only reference, so deleting it inside the task releases the queue
  // on the queue's own thread.
  auto* holder = new std::shared_ptr<SerialQueue>(queue);
  queue.reset();
  (*holder)->Async([holder, done] {
    delete holder;  // drops the last reference on the queue's own thread
    done.Signal();
  });
  EXPECT_TRUE(done.Wait(absl::Seconds(30)));
}

TEST(SerialQueueDeathTest, SyncOnItselfIsFatal) {
  EXPECT_DEATH(
      {
        auto queue = SerialQueue::Create("test.deadlock");
        queue->Sync([&] { queue->Sync([] {}); });
      },
      "Sync on the serial queue that is running the caller");
}

TEST(GlobalQueueTest, RunsTasksConcurrentlyAndReportsItselfCurrent) {
  const auto& queue = Queue::Global(QueuePriority::kHigh);
  EXPECT_FALSE(queue->is_serial());
  Group group;
  std::atomic<int> on_queue{0};
  for (int i = 0; i < 64; ++i) {
    queue->Async(group, [&] {
      if (queue->IsCurrent()) on_queue.fetch_add(1);
    });
  }
  ASSERT_TRUE(group.Wait(absl::Seconds(30)));
  EXPECT_EQ(on_queue.load(), 64);
}

TEST(GlobalQueueTest, ApplyRunsEveryIndexOnceAndCompletesItsGroup) {
  for (QueuePriority priority :
       {QueuePriority::kHigh, QueuePriority::kDefault}) {
    constexpr size_t kCount = 1000;
    // A count of exactly 1 at every index shows that none was skipped or run twice.
    std::vector<std::atomic<int>> hits(kCount);
    Group group;
    Queue::Global(priority)->AsyncApply(
        group, kCount, [&hits](size_t i) { hits[i].fetch_add(1); });
    ASSERT_TRUE(group.Wait(absl::Seconds(30)));
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  }
}

TEST(GlobalQueueTest, IndicesRunAsTheQueueOnWorkersAndTheWaiterAlike) {
  constexpr size_t kCount = 5000;
  const auto& queue = Queue::Global(QueuePriority::kHigh);
  std::vector<std::atomic<int>> hits(kCount);
  std::atomic<int> elsewhere{0};
  Group group;
  queue->AsyncApply(group, kCount, [&](size_t i) {
    hits[i].fetch_add(1);
    // Any index run while another queue, or none, is current counts here, including those the
    // waiter runs inside group.Wait.
    if (Queue::Current() != queue.get()) elsewhere.fetch_add(1);
  });
  ASSERT_TRUE(group.Wait());
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(GlobalQueueTest, AWaitWhoseTimeIsUpRunsNoIndexItself) {
  VirtualClock clock;
  const auto& queue = Queue::Global(QueuePriority::kHigh);
  const std::thread::id waiter = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> on_waiter{0};
  Group group(clock);
  // Every index blocks until released, so the apply cannot finish during the zero-duration wait
  // below.
  queue->AsyncApply(group, 40, [&](size_t) {
    if (std::this_thread::get_id() == waiter) on_waiter.fetch_add(1);
    std::unique_lock<std::mutex> lock(mu);
    released_cv.wait(lock, [&] { return released; });
  });
  // The deadline is already up, so the wait must fail without running an index on this thread,
  // which would block it here.
  EXPECT_FALSE(group.Wait(absl::ZeroDuration()));
  EXPECT_EQ(on_waiter.load(), 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  released_cv.notify_all();
  EXPECT_TRUE(group.Wait());
}

TEST(GlobalQueueTest, TasksWaitingForOtherTasksOfThePoolDoNotStarveThem) {
  // More blocked waiters than cores: each waits for a task submitted after it
  // to the same pool.
  const int kWaiters =
      static_cast<int>(std::thread::hardware_concurrency()) * 2 + 2;
  const auto& queue = Queue::Global(QueuePriority::kDefault);
  Group outer;
  std::atomic<int> finished{0};
  // With 8 hardware threads this makes 8 * 2 + 2 = 18 outer tasks, each holding a worker until its
  // inner task runs.
  for (int i = 0; i < kWaiters; ++i) {
    queue->Async(outer, [&] {
      Group inner;
      queue->Async(inner, [] {});
      // The timeout turns starvation into a lower count rather than a hang.
      if (inner.Wait(absl::Seconds(30))) finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(outer.Wait(absl::Seconds(60)));
  EXPECT_EQ(finished.load(), kWaiters);
}

TEST(SerialQueueTest, ApplyRunsIndicesInOrderAsOneTask) {
  auto queue = SerialQueue::Create("test.apply");
  std::vector<size_t> order;
  Group group;
  queue->AsyncApply(group, 5, [&order](size_t i) { order.push_back(i); });
  // Queued after the apply, so 99 must follow all five indices.
  queue->Async([&order] { order.push_back(99); });
  ASSERT_TRUE(group.Wait(absl::Seconds(30)));
  // The group may finish before the task queued after the apply has run; this Sync waits for that
  // task too.
  queue->Sync([] {});
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4, 99));
}

TEST(MainQueueTest, DrainRunsEverythingQueuedIncludingFollowUps) {
  const auto& main = Queue::Main();
  std::vector<int> order;
  main->Async([&] {
    order.push_back(1);
    main->Async([&] { order.push_back(3); });
  });
  main->Async([&] {
    order.push_back(2);
    EXPECT_TRUE(Queue::Main()->IsCurrent());
  });
  EXPECT_TRUE(order.empty());  // nothing runs until someone runs the main queue
  // Three, not two: task 3, queued by task 1 during the drain, runs in the same Drain.
  EXPECT_EQ(main->Drain(), 3u);
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
  EXPECT_EQ(main->Drain(), 0u);
}

TEST(MainQueueTest, RunServesOtherThreadsUntilStopped) {
  const auto& main = Queue::Main();
  std::thread worker([&] {
    int value = 0;
    main->Sync([&] { value = 7; });
    EXPECT_EQ(value, 7);
    // Stop comes from a main-queue task, so Run on the test thread returns and the join can go
    // ahead.
    main->Async([&] { main->Stop(); });
  });
  main->Run();
  worker.join();
}

TEST(WorkItemTest, CancelledItemNeverRunsAndReleasesItsCaptures) {
  auto queue = SerialQueue::Create("test.work-item");
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weak_token = token;
  std::atomic<bool> ran{false};
  auto item = WorkItem::Create([&ran, token] { ran = true; });
  // Now the item's capture holds the only reference, so the expiry checked after Cancel shows that
  // cancelling released the captures.
  token.reset();
  item->Cancel();
  EXPECT_TRUE(weak_token.expired());
  queue->Async(item);
  queue->Sync([] {});
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(item->IsCancelled());
}

class AfterTest : public ::testing::Test {
 protected:
  VirtualClock clock_;
  std::shared_ptr<SerialQueue> queue_ = SerialQueue::Create("test.after");
};

TEST_F(AfterTest, RunsTheTaskOnlyOnceTheDelayPassed) {
  std::atomic<int> ran{0};
  queue_->After(
      absl::Seconds(5), [&] { ++ran; }, clock_);
  // Four of the five seconds: the task is not yet due.
  clock_.Advance(absl::Seconds(4));
  queue_->Sync([] {});
  EXPECT_EQ(ran.load(), 0);
  clock_.Advance(absl::Seconds(1));
  queue_->Sync([] {});
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(AfterTest, CancelledWatchdogDoesNotRun) {
  std::atomic<int> fired{0};
  auto watchdog = WorkItem::Create([&] { ++fired; });
  queue_->After(absl::Seconds(5), watchdog, clock_);
  watchdog->Cancel();  // the guarded operation completed in time
  clock_.Advance(absl::Seconds(10));
  queue_->Sync([] {});
  EXPECT_EQ(fired.load(), 0);
  // Advancing past the delay leaves no alarm pending, and the cancelled item ran nothing.
  EXPECT_EQ(clock_.pending_alarms(), 0u);
}

}  // namespace
}  // namespace platform
