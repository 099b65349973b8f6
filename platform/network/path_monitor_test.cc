/*
 * Tests the monitor against a FakePathSource on the main queue and on a serial queue. Then it
 * tests the Linux source over temporary route tables and over the live system. Each monitor test
 * drives delivery by draining a queue, so it sees exactly the paths posted up to that point.
 */
#include "platform/network/path_monitor.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/network/fake_path_source.h"
#include "platform/network/linux_path_source.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PathMonitorTest : public ::testing::Test {
 protected:
  // Runs deliveries still queued while the fixture is alive, because the handlers write its
  // statuses_ through this.
  void TearDown() override { Queue::Main()->Drain(); }

  std::shared_ptr<PathMonitor> MakeMonitor() {
    auto monitor = PathMonitor::Create(source_);
    monitor->SetUpdateHandler([this](std::shared_ptr<const NetworkPath> path) {
      // Fails the test if a path arrives off the main queue, which is where a monitor without
      // SetQueue delivers.
      EXPECT_TRUE(Queue::Main()->IsCurrent());
      statuses_.push_back(path->status);
    });
    return monitor;
  }

  std::shared_ptr<FakePathSource> source_ = std::make_shared<FakePathSource>();
  std::vector<PathStatus> statuses_;  // touched on the main queue only
};

TEST_F(PathMonitorTest, DeliversTheCurrentPathThenEveryChangeOnTheMainQueue) {
  source_->SetPath(SatisfiedPath(InterfaceType::kWifi, true, false));
  auto monitor = MakeMonitor();
  Queue::Main()->Drain();
  EXPECT_THAT(statuses_, IsEmpty());  // nothing before Start

  monitor->Start();
  // Subscribe posts the current path during Start, but it runs only when the main queue is
  // drained.
  EXPECT_THAT(statuses_, IsEmpty());  // never inside Start
  Queue::Main()->Drain();
  EXPECT_THAT(statuses_, ElementsAre(PathStatus::kSatisfied));

  // Two changes before one drain still arrive as two deliveries, in the order they were set.
  source_->SetPath(PathWithStatus(PathStatus::kUnsatisfied));
  source_->SetPath(PathWithStatus(PathStatus::kSatisfiable));
  Queue::Main()->Drain();
  EXPECT_THAT(statuses_,
              ElementsAre(PathStatus::kSatisfied, PathStatus::kUnsatisfied,
                          PathStatus::kSatisfiable));
}

TEST_F(PathMonitorTest, NothingIsDeliveredAfterCancelOrRelease) {
  auto cancelled = MakeMonitor();
  auto released = MakeMonitor();
  cancelled->Start();
  released->Start();
  // Both initial deliveries are queued; cancelling and releasing stop them.
  cancelled->Cancel();
  // Dropping the last reference cancels through the destructor, so its queued initial path is also
  // never handed over.
  released.reset();
  source_->SetPath(SatisfiedPath(InterfaceType::kWired, true, true));
  Queue::Main()->Drain();
  EXPECT_THAT(statuses_, IsEmpty());
  // Returns at once because Cancel set started_.
  cancelled->Start();  // a cancelled monitor stays cancelled
  Queue::Main()->Drain();
  EXPECT_THAT(statuses_, IsEmpty());
}

TEST_F(PathMonitorTest, DeliversOnTheQueueItWasGiven) {
  auto queue = SerialQueue::Create("test.path");
  auto monitor = PathMonitor::Create(source_);
  std::vector<std::string> labels;  // touched on `queue` only
  monitor->SetQueue(queue);
  monitor->SetUpdateHandler([&](std::shared_ptr<const NetworkPath>) {
    labels.push_back(Queue::CurrentLabel());
  });
  monitor->Start();
  source_->SetPath(SatisfiedPath(InterfaceType::kCellular, false, true));
  // The test relies on this empty synchronous task running after both posted deliveries: the
  // current path and the cellular change.
  queue->Sync([] {});
  EXPECT_THAT(labels, ElementsAre("test.path", "test.path"));
  // Cancelled before labels goes out of scope, since the handler holds it by reference.
  monitor->Cancel();
}

TEST(LinuxPathSourceTest, ReadsTheTablesItIsPointedAt) {
  char name[] = "/tmp/proc_net_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  std::ofstream(dir + "/route")
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
         "eth9\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  std::ofstream(dir + "/ipv6_route") << "";

  // No directory exists at the sysfs path, so the interface type comes out as kOther.
  LinuxPathSource source({.proc_net = dir, .sysfs_net = dir + "/no_sysfs"});
  std::shared_ptr<const NetworkPath> path = source.CurrentPath();
  EXPECT_EQ(path->status, PathStatus::kSatisfied);
  EXPECT_TRUE(path->has_ipv4);
  EXPECT_FALSE(path->has_ipv6);
  ASSERT_EQ(path->interfaces.size(), 1u);
  EXPECT_EQ(path->interfaces[0].name, "eth9");
  EXPECT_EQ(path->interfaces[0].type, InterfaceType::kOther);
  EXPECT_THAT(path->gateways,
              ElementsAre(PathEndpoint::Address("192.0.2.1", 0)));

  // A monitor over it hears the same path first.
  auto monitor = PathMonitor::Create(
      std::shared_ptr<PathSource>(&source, [](PathSource*) {}));
  // The no-op deleter above lets the monitor share the stack-owned source without deleting it.
  std::shared_ptr<const NetworkPath> delivered;
  monitor->SetUpdateHandler(
      [&](std::shared_ptr<const NetworkPath> p) { delivered = p; });
  monitor->Start();
  Queue::Main()->Drain();
  ASSERT_NE(delivered, nullptr);
  // The test expects the first delivery to equal what CurrentPath returned.
  EXPECT_EQ(*delivered, *path);
  // Unsubscribes before the source on the stack is destroyed.
  monitor->Cancel();
  ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(LinuxPathSourceTest, TheSystemSourceStartsAndStops) {
  LinuxPathSource source;
  std::shared_ptr<const NetworkPath> path = source.CurrentPath();
  ASSERT_NE(path, nullptr);
  // Only checks for some valid status, since the machine's own routes are unknown.
  EXPECT_NE(path->status, PathStatus::kInvalid);
}

}  // namespace
}  // namespace platform
