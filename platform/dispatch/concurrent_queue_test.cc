// Private concurrent queues with barriers, the and-wait forms on every kind of
// queue, queue kinds and the utility global queue.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// Records what ran, in order, from any thread.
class Journal {
 public:
  // Any thread may call this; entries keep the order in which callers took the lock.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

TEST(ConcurrentQueueTest, RunsPlainTasksInParallel) {
  auto queue = ConcurrentQueue::Create("test.concurrent");
  // Every task waits until all of them have started: only parallel tasks get
  // there.
  constexpr int kTasks = 4;
  std::atomic<int> started{0};
  Semaphore all_started;
  Group group;
  for (int i = 0; i < kTasks; ++i) {
    queue->Async(group, [&] {
      EXPECT_TRUE(queue->IsCurrent());
      // fetch_add returns the old count, so only the last task to start sees kTasks and signals
      // once for every task, itself included.
      if (started.fetch_add(1) + 1 == kTasks) {
        for (int j = 0; j < kTasks; ++j) all_started.Signal();
      }
      // The 30 s bound turns a queue that runs these tasks one at a time into a failure instead of
      // a hang.
      EXPECT_TRUE(all_started.Wait(absl::Seconds(30)));
    });
  }
  EXPECT_TRUE(group.Wait(absl::Seconds(60)));
}

TEST(ConcurrentQueueTest, BarrierWaitsForEarlierTasksAndHoldsBackLaterOnes) {
  auto queue = ConcurrentQueue::Create("test.barrier");
  Journal journal;
  Semaphore release_first;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  Group group;
  queue->Async(group, [&] {
    running.fetch_add(1);
    EXPECT_TRUE(release_first.Wait(absl::Seconds(30)));
    journal.Add("first");
    running.fetch_sub(1);
  });
  queue->Async(group, [&] {
    running.fetch_add(1);
    journal.Add("second");
    running.fetch_sub(1);
  });
  // BarrierAsync takes no group here, so the barrier enters and leaves by hand to make group.Wait
  // cover it too.
  group.Enter();
  queue->BarrierAsync([&] {
    // Any plain task still between its increment and decrement would mean the barrier did not run
    // alone.
    if (running.load() != 0) overlap = true;
    journal.Add("barrier");
    group.Leave();
  });
  // Submitted after the barrier, so they may only start once it has finished.
  for (int i = 0; i < 3; ++i) {
    queue->Async(group, [&] { journal.Add("after"); });
  }
  // Opened only after every submission is queued, so the barrier and later tasks are already
  // pending behind the blocked first task.
  release_first.Signal();
  ASSERT_TRUE(group.Wait(absl::Seconds(60)));
  const std::vector<std::string> entries = journal.entries();
  ASSERT_EQ(entries.size(), 6u);
  // First and second may finish in either order, but both come before the barrier, so it is always
  // third.
  EXPECT_EQ(entries[2], "barrier");
  EXPECT_THAT(std::vector<std::string>(entries.begin() + 3, entries.end()),
              ElementsAre("after", "after", "after"));
  EXPECT_FALSE(overlap.load());
}

TEST(ConcurrentQueueTest, SyncRunsOnTheCallersThreadInItsTurn) {
  auto queue = ConcurrentQueue::Create("test.sync");
  Journal journal;
  Semaphore release;
  // The barrier holds the queue until release, so the Sync submitted later has to wait for its
  // Turn.
  queue->BarrierAsync([&] {
    EXPECT_TRUE(release.Wait(absl::Seconds(30)));
    journal.Add("barrier");
  });
  std::thread::id ran_on;
  bool was_current = false;
  std::thread caller([&] {
    queue->Sync([&] {
      ran_on = std::this_thread::get_id();
      was_current = queue->IsCurrent();
      journal.Add("sync");
    });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  });
  release.Signal();
  caller.join();
  EXPECT_TRUE(was_current);
  EXPECT_THAT(journal.entries(), ElementsAre("barrier", "sync"));
  // The queue was current only on the caller thread during Sync; the test thread never had one.
  EXPECT_EQ(Queue::Current(), nullptr);
}

TEST(ConcurrentQueueTest, BarrierSyncRunsAloneAfterEarlierTasks) {
  auto queue = ConcurrentQueue::Create("test.barrier-sync");
  std::atomic<int> finished{0};
  // Yielding keeps tasks running longer, so some are likely unfinished when BarrierSync is
  // submitted.
  for (int i = 0; i < 20; ++i) {
    queue->Async([&] {
      std::this_thread::yield();
      finished.fetch_add(1);
    });
  }
  int seen = -1;
  queue->BarrierSync([&] { seen = finished.load(); });
  // The barrier starts only once all 20 earlier tasks have finished.
  EXPECT_EQ(seen, 20);
}

TEST(ConcurrentQueueTest, PlainSyncFromItsOwnTaskIsAllowed) {
  auto queue = ConcurrentQueue::Create("test.nested-sync");
  bool inner_ran = false;
  // The inner plain Sync may start while the outer task runs, as no barrier is queued before it.
  queue->AsyncAndWait([&] { queue->Sync([&] { inner_ran = true; }); });
  EXPECT_TRUE(inner_ran);
}

TEST(ConcurrentQueueTest, PendingWorkKeepsTheQueueAlive) {
  Semaphore gate;
  Semaphore done;
  std::atomic<int> ran{0};
  {
    auto queue = ConcurrentQueue::Create("test.orphan");
    queue->Async([gate] { gate.Wait(); });
    queue->BarrierAsync([&ran] { ++ran; });
    queue->Async([&ran, done] {
      ++ran;
      done.Signal();
    });
  }
  // The handle is gone; the blocked first task keeps the queue, and the barrier and last task
  // pending in it, alive until the gate opens.
  gate.Signal();
  ASSERT_TRUE(done.Wait(absl::Seconds(30)));
  EXPECT_EQ(ran.load(), 2);
}

TEST(ConcurrentQueueDeathTest, BarrierWaitOnItselfIsFatal) {
  // Sync makes the queue current on this thread, so the BarrierSync inside it reaches the
  // IsCurrent check and dies.
  EXPECT_DEATH(
      {
        auto queue = ConcurrentQueue::Create("test.self-barrier");
        queue->Sync([&] { queue->BarrierSync([] {}); });
      },
      "Barrier sync on the concurrent queue that is running the caller");
  EXPECT_DEATH(
      {
        auto queue = ConcurrentQueue::Create("test.self-barrier-wait");
        queue->Sync([&] { queue->BarrierAsyncAndWait([] {}); });
      },
      "Waiting on the queue that is running the caller");
}

TEST(AsyncAndWaitTest, RunsOnTheQueueInOrderOnEveryKind) {
  auto serial = SerialQueue::Create("test.and-wait");
  auto concurrent = ConcurrentQueue::Create("test.and-wait-concurrent");
  const std::shared_ptr<Queue> queues[] = {
      serial, concurrent, Queue::Global(QueuePriority::kUtility)};
  for (const auto& queue : queues) {
    SCOPED_TRACE(queue->label());
    std::vector<int> order;
    std::mutex mu;
    queue->BarrierAsync([&] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(1);
    });
    bool on_queue = false;
    queue->BarrierAsyncAndWait([&] {
      on_queue = queue->IsCurrent();
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(2);
    });
    queue->AsyncAndWait([&] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(3);
    });
    EXPECT_TRUE(on_queue);
    std::lock_guard<std::mutex> lock(mu);
    if (queue->kind() == QueueKind::kGlobal) {
      // A global queue ignores barriers: only what was waited for is certain.
      EXPECT_GE(order.size(), 2u);
    } else {
      EXPECT_THAT(order, ElementsAre(1, 2, 3));
    }
  }
}

TEST(AsyncAndWaitDeathTest, OnItsOwnSerialQueueIsFatal) {
  // Sync makes the serial queue current, so waiting on it from inside can never finish.
  EXPECT_DEATH(
      {
        auto queue = SerialQueue::Create("test.self-wait");
        queue->Sync([&] { queue->AsyncAndWait([] {}); });
      },
      "Waiting on the queue that is running the caller");
}

TEST(QueueKindTest, EachQueueSaysWhatItIs) {
  EXPECT_EQ(Queue::Main()->kind(), QueueKind::kMain);
  EXPECT_EQ(SerialQueue::Create("test.kind")->kind(), QueueKind::kSerial);
  EXPECT_EQ(ConcurrentQueue::Create("test.kind")->kind(),
            QueueKind::kConcurrent);
  for (QueuePriority priority : {QueuePriority::kHigh, QueuePriority::kDefault,
                                 QueuePriority::kUtility}) {
    EXPECT_EQ(Queue::Global(priority)->kind(), QueueKind::kGlobal);
  }
  EXPECT_EQ(CreateQueue("test.made", QueueAttributes::kSerial)->kind(),
            QueueKind::kSerial);
  EXPECT_EQ(CreateQueue(nullptr, QueueAttributes::kConcurrent)->kind(),
            QueueKind::kConcurrent);
  // A null label reads back as an empty label.
  EXPECT_EQ(CreateQueue(nullptr, QueueAttributes::kConcurrent)->label(), "");
}

TEST(UtilityQueueTest, IsADistinctGlobalQueueThatRunsWork) {
  const auto& utility = Queue::Global(QueuePriority::kUtility);
  EXPECT_NE(utility, Queue::Global(QueuePriority::kDefault));
  EXPECT_EQ(utility->label(), "platform.global.utility");
  Group group;
  std::atomic<int> on_queue{0};
  for (int i = 0; i < 16; ++i) {
    utility->Async(group, [&] {
      // Counts tasks that saw the utility queue as current; all 16 must.
      if (utility->IsCurrent()) ++on_queue;
    });
  }
  ASSERT_TRUE(group.Wait(absl::Seconds(30)));
  EXPECT_EQ(on_queue.load(), 16);
}

TEST(WorkerPoolTest, KeepsGrowingWhileConcurrentQueueTasksWait) {
  // Far more tasks than cores block on one gate that only the last of them
  // opens: the pool must start a worker for each.
  const int kTasks =
      static_cast<int>(std::thread::hardware_concurrency()) * 4 + 8;
  auto queue = ConcurrentQueue::Create("test.completion");
  Semaphore gate;
  std::atomic<int> started{0};
  Group group;
  for (int i = 0; i < kTasks; ++i) {
    queue->Async(group, [&] {
      if (started.fetch_add(1) + 1 == kTasks) {
        for (int j = 0; j < kTasks; ++j) gate.Signal();
      }
      // Semaphore waits mark themselves blocked, so the pool can start further workers while tasks
      // wait here, until the last task starts and opens the gate.
      gate.Wait();
    });
  }
  // A pool that stopped growing would leave the last task unstarted, and this wait would time out
  // instead of hanging forever.
  EXPECT_TRUE(group.Wait(absl::Seconds(60)));
}

}  // namespace
}  // namespace platform
