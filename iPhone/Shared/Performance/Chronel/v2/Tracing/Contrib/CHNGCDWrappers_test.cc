// The wrappers and queue identities with no trace context manager bound, as
// this program always runs them.

#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Logging/CHNLog.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/VSPLogger.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDQueueHelpers.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"
#include "platform/dispatch/virtual_clock.h"

namespace {

using platform::Queue;
using ::testing::ElementsAre;

// Expands a literal into the bytes-and-length pair the _cstr wrappers take; sizeof counts the
// closing NUL, so LIT("work") gives "work", 5 - 1 = 4.
#define LIT(text) text, sizeof(text) - 1

// Collects ints in arrival order under a mutex, so blocks running on a queue thread and the test
// thread can both add; entries() returns a copy taken under the lock.
class Journal {
 public:
  void Add(int entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(entry);
  }
  std::vector<int> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> entries_;
};

// On a serial queue the plain calls keep FIFO order: five async blocks, then a sync, then an
// async-and-wait, so the journal must read 0 to 6.
TEST(CHNGCDWrappersTest, SubmissionsBehaveAsThePlainCalls) {
  // Precondition for the whole test: no manager is bound, so every wrapper below takes its
  // untraced path.
  ASSERT_EQ(CHNGetTraceContextManagerPrivate(), nullptr);
  auto serial = chn_dispatch_queue_create("test.wrappers",
                                          platform::QueueAttributes::kSerial);
  Journal journal;
  for (int i = 0; i < 5; ++i)
    _chn_dispatch_async_named_cstr(LIT("work"), serial,
                                   [&journal, i] { journal.Add(i); });
  bool on_queue = false;
  // The sync block queues behind the five async blocks, so entries 0 to 4 are in place before it
  // adds 5; on_queue shows the block ran on the queue itself.
  _chn_dispatch_sync_named_cstr(LIT("sync"), *serial, [&] {
    on_queue = serial->IsCurrent();
    journal.Add(5);
  });
  chn_dispatch_async_and_wait_named(CHNStringName::Make("wait"), *serial,
                                    [&] { journal.Add(6); });
  EXPECT_TRUE(on_queue);
  EXPECT_THAT(journal.entries(), ElementsAre(0, 1, 2, 3, 4, 5, 6));

  // The virtual clock makes the five-second delay deterministic: AwaitAlarms(1) waits until the
  // after wrapper has set its one alarm, and Advance fires it.
  platform::VirtualClock clock;
  std::atomic<bool> later{false};
  _chn_dispatch_after_named_cstr(
      LIT("after"), absl::Seconds(5), serial, [&] { later = true; }, clock);
  ASSERT_TRUE(clock.AwaitAlarms(1));
  clock.Advance(absl::Seconds(5));
  _chn_dispatch_sync_named_cstr(LIT("flush"), *serial, [] {});
  // The alarm hands over on the clock's thread; wait for it through the queue.
  for (int i = 0; i < 1000 && !later; ++i)
    _chn_dispatch_sync_named_cstr(LIT("flush"), *serial, [] {});
  EXPECT_TRUE(later);
}

TEST(CHNGCDWrappersTest, BarriersRunAloneAfterEarlierWork) {
  auto queue = chn_dispatch_queue_create(
      "test.barrier", platform::QueueAttributes::kConcurrent);
  chn_enable_barrier_tracing_on_queue(*queue);
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i)
    _chn_dispatch_async_named_cstr(LIT("plain"), queue, [&] { ++finished; });
  int seen = -1;
  // The barrier waits for all eight earlier plain blocks on the concurrent queue, so it reads
  // finished as 8.
  _chn_dispatch_barrier_sync_named_cstr(LIT("barrier"), *queue,
                                        [&] { seen = finished.load(); });
  EXPECT_EQ(seen, 8);
  // The second barrier runs only after this one, so the waiting barrier below reads 100.
  _chn_dispatch_barrier_async_named_cstr(LIT("barrier"), queue,
                                         [&] { finished = 100; });
  _chn_dispatch_barrier_async_and_wait_named_cstr(
      LIT("wait"), *queue, [&] { seen = finished.load(); });
  EXPECT_EQ(seen, 100);
  // Untraced work records nothing on the tracker.
  EXPECT_TRUE(
      CHNGetQueueBarrierTracker(*queue)->consumeNonBarrierIDs().empty());
}

TEST(CHNGCDWrappersTest, GroupsAndSemaphoresKeepTheirResultsAndGetTrackers) {
  auto queue = chn_dispatch_queue_create(
      "test.group", platform::QueueAttributes::kConcurrent);
  const platform::Group group = chn_dispatch_group_create();
  ASSERT_NE(CHNGetSignalTracker(group), nullptr);
  // One enter with no leave keeps the group non-empty, so a zero-timeout wait must report a
  // time-out.
  chn_dispatch_group_enter(group);
  EXPECT_NE(_chn_dispatch_group_wait_named_cstr(LIT("wait"), group,
                                                absl::ZeroDuration()),
            0);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i)
    _chn_dispatch_group_async_named_cstr(LIT("member"), group, queue,
                                         [&] { ++ran; });
  platform::Semaphore notified(0);
  // The notify block runs only once the group empties, which needs the four members and the leave
  // below, so it sees ran equal to 4.
  _chn_dispatch_group_notify_named_cstr(LIT("notify"), group, queue, [&] {
    EXPECT_EQ(ran.load(), 4);
    notified.Signal();
  });
  // This leave balances the enter above; after it the infinite wait returns 0.
  chn_dispatch_group_leave_named(_CHNCompileTimeCstrName(LIT("leave")), group);
  EXPECT_EQ(chn_dispatch_group_wait_named(CHNStringName::Make("all"), group,
                                          absl::InfiniteDuration()),
            0);
  // The notify block runs asynchronously on the queue, so the test waits for it, bounded at 30
  // seconds.
  EXPECT_TRUE(notified.Wait(absl::Seconds(30)));
  // Untraced leaves and members record no entity IDs on the group's tracker.
  EXPECT_TRUE(CHNGetSignalTracker(group)->signaledEntityIDs().empty());

  const platform::Semaphore semaphore =
      chn_dispatch_semaphore_create_named(CHNStringName::Make("gate"), 0);
  ASSERT_NE(CHNGetSignalTracker(semaphore), nullptr);
  EXPECT_EQ(CHNGetDispatchSemaphoreName(semaphore)->chn_unsafeRepresentation(),
            "gate");
  EXPECT_NE(chn_dispatch_semaphore_wait(semaphore, absl::ZeroDuration()), 0);
  // Signal returns 0 because no thread was waiting; the count rises from 0 to 1, so the next
  // zero-timeout wait takes it and returns 0.
  EXPECT_EQ(chn_dispatch_semaphore_signal(semaphore), 0);  // nobody waited
  EXPECT_EQ(chn_dispatch_semaphore_wait(semaphore, absl::ZeroDuration()), 0);
  EXPECT_TRUE(CHNGetSignalTracker(semaphore)->signaledEntityIDs().empty());

  // With a null name the semaphore's name falls back to "semaphore".
  const platform::Semaphore unnamed =
      chn_dispatch_semaphore_create_named(nullptr, 1);
  EXPECT_EQ(CHNGetDispatchSemaphoreName(unnamed)->chn_unsafeRepresentation(),
            "semaphore");
}

// Numbers are handed out once per process, so the numbering is watched from
// its start in a child of its own, which says on stderr what it saw.
TEST(CHNQueueIdentityTest, NumbersStartAtTwoAndTheMainQueueIsOne) {
  // The threadsafe style runs the child by re-executing the test binary, so its numbering starts
  // from scratch; the expected line reads: first queue 2, second 3, first again 2 (kept), outside
  // any queue 0, inside the first 2, main queue 1 both by lookup and as current, and the next
  // fresh number 4, so the main queue's 1 used no number from the counter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto first = platform::SerialQueue::Create("test.first");
        auto second = platform::SerialQueue::Create("test.second");
        const uint64_t first_id = CHNGetOrCreateDispatchQueueID(*first);
        const uint64_t second_id = CHNGetOrCreateDispatchQueueID(*second);
        const uint64_t first_again = CHNGetOrCreateDispatchQueueID(*first);
        const uint64_t outside = CHNCurrentDispatchQueueID();
        uint64_t inside = 0;
        first->Sync([&] { inside = CHNCurrentDispatchQueueID(); });

        uint64_t main_id = 0;
        uint64_t main_current = 0;
        Queue::Main()->Async([&] {
          // The block runs when Drain below empties the main queue on this thread, so both values
          // are set before the print.
          main_id = CHNGetOrCreateDispatchQueueID(*Queue::Main());
          main_current = CHNCurrentDispatchQueueID();
        });
        Queue::Main()->Drain();
        // The main queue took no number.
        const uint64_t next = CHNCreateQueueID();
        std::fprintf(stderr, "ids %llu %llu %llu %llu %llu %llu %llu %llu\n",
                     static_cast<unsigned long long>(first_id),
                     static_cast<unsigned long long>(second_id),
                     static_cast<unsigned long long>(first_again),
                     static_cast<unsigned long long>(outside),
                     static_cast<unsigned long long>(inside),
                     static_cast<unsigned long long>(main_id),
                     static_cast<unsigned long long>(main_current),
                     static_cast<unsigned long long>(next));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "ids 2 3 2 0 2 1 1 4");
}

// A literal label is used as given, a label built at run time gives a fixed placeholder, and no
// label gives another; each name is reported safe and the same name comes back on a second lookup.
TEST(CHNQueueIdentityTest, TracingNamesFollowTheThreeLabelRules) {
  // Built by concatenation so the label is not a literal.
  const std::string dynamic = std::string("test.") + "made-at-run-time";
  auto literal = platform::SerialQueue::Create("test.literal-label");
  auto made = platform::SerialQueue::Create(dynamic);
  auto unnamed =
      platform::CreateQueue(nullptr, platform::QueueAttributes::kConcurrent);
  struct Case {
    Queue* queue;
    const char* text;
  };
  for (const Case& c :
       {Case{literal.get(), "test.literal-label"},
        Case{made.get(), "(dynamic dispatch queue label omitted)"},
        Case{unnamed.get(), "(unnamed dispatch queue)"}}) {
    const CHNNameRef name = CHNDispatchQueueTracingName(*c.queue);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->chn_unsafeRepresentation(), c.text);
    EXPECT_TRUE(name->chn_isSafe());
    EXPECT_EQ(CHNDispatchQueueTracingName(*c.queue), name);  // kept
  }
  CHNNameRef current;
  // Inside Sync the current queue is the literal one, so the current name is its label.
  literal->Sync([&] { current = CHNCurrentDispatchQueueTracingName(); });
  EXPECT_EQ(current->chn_unsafeRepresentation(), "test.literal-label");
  // An explicit name replaces the placeholder from then on.
  CHNSetDispatchQueueTracingName(*made, CHNStringName::Make("renamed"));
  EXPECT_EQ(CHNDispatchQueueTracingName(*made)->chn_unsafeRepresentation(),
            "renamed");
  // The raw label has no value for an unlabelled queue, unlike the tracing name above.
  EXPECT_EQ(CHNDispatchQueueLabel(*unnamed), std::nullopt);
  EXPECT_EQ(CHNDispatchQueueLabel(*literal), "test.literal-label");
}

// A queue of a kind the tracing library does not know.
class StrangeQueue final : public Queue {
 public:
  // The label is a run-time string.
  StrangeQueue() : Queue(std::string("test.strange")) {}
  bool is_serial() const override { return true; }

 private:
  // Jobs handed to Enqueue are dropped; only SyncImpl runs anything, inline on the caller.
  void Enqueue(Job) override {}
  void SyncImpl(absl::FunctionRef<void()> task) override { task(); }
};

using logging_testing::MessageRecorder;

// The unknown kind is queried twice yet the recorder holds exactly one message, so the second
// query takes the kept value without logging again.
TEST(CHNQueueIdentityTest, KindsAreMemoisedAndAnUnknownOneIsLoggedOnce) {
  CHNLogInitialize();
  auto logger = std::make_shared<MessageRecorder>();
  // A sync logger captures each message as it is logged, so texts() is complete once it is
  // removed.
  VSPLogMultiplexer::sharedInstance()->addSyncLogger(logger);
  EXPECT_EQ(CHNMemoizeQueueType(*Queue::Main()), CHNQueueTypeMain);
  auto serial = platform::SerialQueue::Create("test.kind");
  EXPECT_EQ(CHNMemoizeQueueType(*serial), CHNQueueTypeSerial);
  EXPECT_EQ(CHNMemoizeQueueType(*platform::ConcurrentQueue::Create("test.c")),
            CHNQueueTypeConcurrent);
  EXPECT_EQ(
      CHNMemoizeQueueType(*Queue::Global(platform::QueuePriority::kUtility)),
      CHNQueueTypeGlobal);
  auto strange = std::make_shared<StrangeQueue>();
  EXPECT_EQ(CHNMemoizeQueueType(*strange), CHNQueueTypeUnknown);
  EXPECT_EQ(CHNMemoizeQueueType(*strange), CHNQueueTypeUnknown);
  VSPLogMultiplexer::sharedInstance()->removeSyncLogger(logger);
  EXPECT_THAT(logger->texts(), ElementsAre("Queue type unknown: test.strange"));
}

// Attaching again replaces the queue's tracker with a fresh one; the old one keeps its own record.
TEST(CHNQueueIdentityTest, AttachingABarrierTrackerAgainStartsEmpty) {
  auto queue = platform::ConcurrentQueue::Create("test.tracker");
  EXPECT_EQ(CHNGetQueueBarrierTracker(*queue), nullptr);
  CHNAttachQueueBarrierTracker(*queue);
  auto first = CHNGetQueueBarrierTracker(*queue);
  first->recordNonBarrierOperation(7);
  // The last barrier is the queue's own: read and written on it.
  queue->BarrierSync([&] { first->setLastBarrierID(3); });
  // The second attach must leave no trace of the 7 or the 3 recorded on the first tracker.
  CHNAttachQueueBarrierTracker(*queue);
  auto second = CHNGetQueueBarrierTracker(*queue);
  EXPECT_NE(first, second);
  EXPECT_TRUE(second->consumeNonBarrierIDs().empty());
  uint64_t last_barrier = 1;
  // The last barrier ID is read on the queue, as it is written; a fresh tracker starts it at 0.
  queue->Sync([&] { last_barrier = second->lastBarrierID(); });
  EXPECT_EQ(last_barrier, 0u);
  // The first tracker, still held here, keeps the 7; consuming empties it, so a second consume
  // gives nothing.
  EXPECT_THAT(first->consumeNonBarrierIDs(), ElementsAre(7u));
  EXPECT_TRUE(first->consumeNonBarrierIDs().empty());
}

}  // namespace
