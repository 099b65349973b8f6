// The data-path core with scripted transports: what happens to an opening or a
// start that a Stop, a switch or the core's end comes upon. (What each data
// path does with it is in their own tests.)

#include "privacy/net/tundra/datapath/datapath_core.h"

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath/recording_session.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath {
namespace {

using ::privacy::tundra::datapath::testing::Drain;
using ::privacy::tundra::datapath::testing::RecordingSession;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A transport whose opening can be held until the test lets it go, and whose
// start, when held, lasts until the transport is stopped (as a forwarder's
// wait for its session does).
class FakeTransport : public Transport {
 public:
  FakeTransport(bool hold_open, bool hold_start)
      : hold_open_(hold_open), hold_start_(hold_start) {}

  absl::Status Open() override {
    absl::MutexLock lock(&mutex_);
    opening_ = true;
    changed_.SignalAll();
    while (hold_open_) changed_.Wait(&mutex_);
    return absl::OkStatus();
  }
  absl::Status Start() override {
    absl::MutexLock lock(&mutex_);
    starting_ = true;
    changed_.SignalAll();
    while (hold_start_ && endings_.empty()) changed_.Wait(&mutex_);
    started_ = true;
    return absl::OkStatus();
  }
  void Stop(TransportEnding ending) override {
    absl::MutexLock lock(&mutex_);
    endings_.push_back(ending);
    changed_.SignalAll();
  }
  void GetDebugInfo(DatapathDebugInfo* debug_info) override {}

  void ReleaseOpen() {
    absl::MutexLock lock(&mutex_);
    hold_open_ = false;
    changed_.SignalAll();
  }
  void AwaitOpening() {
    absl::MutexLock lock(&mutex_);
    while (!opening_) changed_.Wait(&mutex_);
  }
  void AwaitStarting() {
    absl::MutexLock lock(&mutex_);
    while (!starting_) changed_.Wait(&mutex_);
  }
  bool started() {
    absl::MutexLock lock(&mutex_);
    return started_;
  }
  std::vector<TransportEnding> endings() {
    absl::MutexLock lock(&mutex_);
    return endings_;
  }

 private:
  absl::Mutex mutex_;
  absl::CondVar changed_;
  bool hold_open_ ABSL_GUARDED_BY(mutex_);
  const bool hold_start_;
  bool opening_ ABSL_GUARDED_BY(mutex_) = false;
  bool starting_ ABSL_GUARDED_BY(mutex_) = false;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<TransportEnding> endings_ ABSL_GUARDED_BY(mutex_);
};

// Makes FakeTransports held as the test says, and keeps them for inspection.
class FakeTransportFactory : public TransportFactory {
 public:
  absl::Status CheckTunnel() override { return absl::OkStatus(); }
  absl::StatusOr<std::shared_ptr<Transport>> MakeTransport(
      TransportRequest request) override {
    absl::MutexLock lock(&mutex_);
    made_.push_back(std::make_shared<FakeTransport>(hold_open_, hold_start_));
    changed_.SignalAll();
    return made_.back();
  }

  // For the transports made from now on.
  void Hold(bool open, bool start) {
    absl::MutexLock lock(&mutex_);
    hold_open_ = open;
    hold_start_ = start;
  }
  // The `index`th transport made, once it is.
  FakeTransport& made(size_t index) {
    absl::MutexLock lock(&mutex_);
    while (made_.size() <= index) changed_.Wait(&mutex_);
    return *made_[index];
  }

 private:
  absl::Mutex mutex_;
  absl::CondVar changed_;
  bool hold_open_ ABSL_GUARDED_BY(mutex_) = false;
  bool hold_start_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<FakeTransport>> made_ ABSL_GUARDED_BY(mutex_);
};

// Runs the starts handed to it when the test says, on the test's thread of
// choice.
class ManualStarter : public TransportStarter {
 public:
  void Run(std::function<void()> start) override {
    absl::MutexLock lock(&mutex_);
    queued_.push_back(std::move(start));
  }
  void Join() override {}

  std::function<void()> Take() {
    absl::MutexLock lock(&mutex_);
    if (queued_.empty()) return nullptr;
    std::function<void()> start = std::move(queued_.front());
    queued_.pop_front();
    return start;
  }

 private:
  absl::Mutex mutex_;
  std::deque<std::function<void()>> queued_ ABSL_GUARDED_BY(mutex_);
};

TransformParams Keys() {
  TransformParams params;
  params.mutable_ipsec();
  return params;
}

NetworkInfo Wifi() {
  NetworkInfo network;
  network.set_network_type(WIFI);
  return network;
}

class DatapathCoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<DatapathCore> MakeCore(TransportStarter* starter) {
    auto core = std::make_unique<DatapathCore>(
        TundraConfig(), &looper_, &factory_, [] { return absl::OkStatus(); },
        &timer_manager_, DatapathCoreOptions{.starter = starter});
    core->RegisterSession(&session_);
    EXPECT_TRUE(core->Start(Keys()).ok());
    return core;
  }

  absl::Status Switch(DatapathCore& core) {
    absl::StatusOr<Endpoint> endpoint =
        GetEndpointFromHostPort("127.0.0.1:4500");
    EXPECT_TRUE(endpoint.ok());
    return core.SwitchNetwork(0x1234, *endpoint, Wifi());
  }

  fakes::ManualTimer timer_;
  TimerManager timer_manager_{&timer_};
  FakeTransportFactory factory_;
  RecordingSession session_;
  utils::LooperThread looper_{"Session Looper"};
};

TEST_F(DatapathCoreTest, AStopWhileASwitchOpensDropsWhatItOpened) {
  ManualStarter starter;
  std::unique_ptr<DatapathCore> core = MakeCore(&starter);
  factory_.Hold(/*open=*/true, /*start=*/false);
  vt_testing::ScopedLogCapture logs;
  absl::Status switched = absl::UnknownError("not returned");
  std::thread switching([&] { switched = Switch(*core); });
  FakeTransport& opening = factory_.made(0);
  opening.AwaitOpening();

  core->Stop();  // while the switch waits for the opening
  opening.ReleaseOpen();
  switching.join();
  EXPECT_TRUE(switched.ok());
  EXPECT_TRUE(logs.Contains(
      "Dropping packet forwarder #1, superseded while it was being opened."));
  EXPECT_THAT(opening.endings(), ElementsAre(TransportEnding::kShutdown));
  EXPECT_EQ(starter.Take(), nullptr);  // nothing to start
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  Drain(&looper_);
  EXPECT_THAT(session_.events(), IsEmpty());
}

TEST_F(DatapathCoreTest, ASwitchStopsAStartInProgressAndStartsItsOwn) {
  ManualStarter starter;
  std::unique_ptr<DatapathCore> core = MakeCore(&starter);
  factory_.Hold(/*open=*/false, /*start=*/true);
  ASSERT_TRUE(Switch(*core).ok());
  std::thread first_start(starter.Take());
  factory_.made(0).AwaitStarting();

  factory_.Hold(/*open=*/false, /*start=*/false);
  ASSERT_TRUE(Switch(*core).ok());  // does not wait for the first start
  first_start.join();               // which the switch ended
  EXPECT_THAT(factory_.made(0).endings(),
              ElementsAre(TransportEnding::kShutdown));
  // The first transport's start came back after it was replaced: no deadline
  // for it.
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  starter.Take()();
  EXPECT_TRUE(factory_.made(1).started());
  ASSERT_EQ(timer_.PendingIds().size(), 1u);
  EXPECT_EQ(timer_.PendingDuration(timer_.PendingIds()[0]),
            ConnectingDeadline::kTimeout);
  core->Stop();
  EXPECT_THAT(factory_.made(1).endings(),
              ElementsAre(TransportEnding::kDatapathStopped));
}

TEST_F(DatapathCoreTest, TrafficBeforeTheStartReturnedLeavesNoDeadline) {
  ManualStarter starter;
  std::unique_ptr<DatapathCore> core = MakeCore(&starter);
  ASSERT_TRUE(Switch(*core).ok());
  // The forwarder's connected report runs before its start returned.
  core->TransportConnected(/*generation=*/1);
  starter.Take()();
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));

  // That was the first connection all the same: the next one gets no second
  // chance, its first deadline fails the data path.
  ASSERT_TRUE(Switch(*core).ok());
  starter.Take()();
  ASSERT_EQ(timer_.PendingIds().size(), 1u);
  ASSERT_TRUE(timer_.Fire(timer_.PendingIds()[0]));
  Drain(&looper_);
  EXPECT_THAT(session_.events(),
              ElementsAre("Established",
                          HasSubstr("Failed DEADLINE_EXCEEDED: Timeout waiting "
                                    "for datapath to be connected.")));
  core->Stop();
}

TEST_F(DatapathCoreTest, TheCoreEndsAStartInProgressAndWaitsForIt) {
  // Starts on threads of the core's own.
  std::unique_ptr<DatapathCore> core = MakeCore(nullptr);
  factory_.Hold(/*open=*/false, /*start=*/true);
  ASSERT_TRUE(Switch(*core).ok());
  factory_.made(0).AwaitStarting();
  core.reset();  // stops the transport, then joins the thread that started it
  EXPECT_TRUE(factory_.made(0).started());
  EXPECT_THAT(factory_.made(0).endings(),
              ElementsAre(TransportEnding::kDatapathStopped));
  Drain(&looper_);
  EXPECT_THAT(session_.events(), IsEmpty());
}

}  // namespace
}  // namespace privacy::tundra::datapath
