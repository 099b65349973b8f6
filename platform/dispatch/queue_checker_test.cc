#include "platform/dispatch/queue_checker.h"

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"

namespace platform {
namespace {

// Runs `check` as each kind of queue runs a task: the task's queue is the one
// the checker names.
struct OnQueueCase {
  std::string name;
  std::function<std::shared_ptr<Queue>()> make;
  std::function<void(Queue&, std::function<void()>)> run;
};

void RunAndWait(Queue& queue, std::function<void()> check) {
  queue.AsyncAndWait(check);
}
void RunSync(Queue& queue, std::function<void()> check) { queue.Sync(check); }
void RunOnMain(Queue& queue, std::function<void()> check) {
  queue.Async(std::move(check));
  static_cast<MainQueue&>(queue).Drain();
}

TEST(QueueCheckerTest, PassesOnTheQueue) {
  const OnQueueCase cases[] = {
      {"serial, async",
       [] { return SerialQueue::Create("test.checker.serial"); }, RunAndWait},
      {"serial, sync",
       [] { return SerialQueue::Create("test.checker.serial"); }, RunSync},
      {"concurrent, async",
       [] { return ConcurrentQueue::Create("test.checker.concurrent"); },
       RunAndWait},
      {"concurrent, sync on the caller's thread",
       [] { return ConcurrentQueue::Create("test.checker.concurrent"); },
       RunSync},
      {"global", [] { return Queue::Global(QueuePriority::kDefault); },
       RunAndWait},
      {"main", [] { return std::shared_ptr<Queue>(Queue::Main()); }, RunOnMain},
  };
  for (const OnQueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<Queue> queue = c.make();
    const QueueChecker checker(*queue);
    bool checked = false;
    c.run(*queue, [&] {
      checker.AssertOnQueue();
      checked = true;
    });
    EXPECT_TRUE(checked);
  }
}

// Off the queue: a checking build dies with both queues named, any other build
// lets it pass.
void ExpectOffQueue(const std::function<void()>& off_queue,
                    const std::string& message) {
  if constexpr (QueueChecker::kChecksAtRunTime) {
    EXPECT_DEATH(off_queue(), message);
  } else {
    off_queue();
  }
}

TEST(QueueCheckerDeathTest, FailsOffTheQueueInCheckingBuildsOnly) {
  const std::shared_ptr<SerialQueue> queue =
      SerialQueue::Create("test.checker.own");
  const std::shared_ptr<SerialQueue> other =
      SerialQueue::Create("test.checker.other");
  const QueueChecker checker(*queue);

  ExpectOffQueue([&] { checker.AssertOnQueue(); },
                 "platform/dispatch: state of queue \"test.checker.own\" "
                 "touched outside any queue");
  ExpectOffQueue([&] { other->AsyncAndWait([&] { checker.AssertOnQueue(); }); },
                 "state of queue \"test.checker.own\" touched on queue "
                 "\"test.checker.other\"");
  // Another queue's task that the queue's own task waits for still runs
  // elsewhere.
  ExpectOffQueue(
      [&] {
        queue->AsyncAndWait(
            [&] { other->Sync([&] { checker.AssertOnQueue(); }); });
      },
      "state of queue \"test.checker.own\" touched on queue "
      "\"test.checker.other\"");
  // A queue with the same label is another queue.
  const std::shared_ptr<SerialQueue> namesake =
      SerialQueue::Create("test.checker.own");
  ExpectOffQueue(
      [&] { namesake->AsyncAndWait([&] { checker.AssertOnQueue(); }); },
      "state of queue \"test.checker.own\" touched on queue "
      "\"test.checker.own\"");
}

}  // namespace
}  // namespace platform
