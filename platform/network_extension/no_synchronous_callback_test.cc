// No stand-in runs a callback inside the call that asked for it: callers hold
// non-recursive locks across these calls, and their callbacks take the same
// locks. Each call below is made with the probe's lock held; each callback
// enters the probe, which counts an entry on the holding thread as a violation
// (a deadlock in real code).

#include <errno.h>

#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_test_util.h"
#include "platform/network_extension/packet_tunnel_provider.h"

namespace platform {
namespace {

using testing::ReentrancyProbe;

constexpr absl::Duration kLimit = absl::Seconds(30);

class NoSynchronousCallbackTest : public ::testing::Test {
 protected:
  // Makes the call under the probe, then waits for `expected` callbacks in all.
  void Check(const std::function<void()>& call) { probe_.HoldAcross(call); }
  void AwaitCallbacks(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(arrived_.Wait(kLimit)) << "callback " << i << " never came";
  }
  // What every callback does.
  void Callback() {
    probe_.Enter();
    arrived_.Signal();
  }

  ReentrancyProbe probe_;
  Semaphore arrived_;
};

TEST_F(NoSynchronousCallbackTest, DispatchCalls) {
  VirtualClock clock;
  auto serial = SerialQueue::Create("test.reentrancy");
  const auto& global = Queue::Global(QueuePriority::kHigh);
  Group group;

  Check([&] { serial->Async([this] { Callback(); }); });
  Check([&] { global->Async([this] { Callback(); }); });
  Check([&] { global->AsyncApply(group, 4, [this](size_t) { Callback(); }); });
  Check([&] { serial->Async(WorkItem::Create([this] { Callback(); })); });
  Check([&] {
    serial->After(
        absl::ZeroDuration(), [this] { Callback(); }, clock);
  });
  Check([&] {
    clock.Advance(absl::Seconds(1));
  });  // the due alarm hands the task over, it does not run it
  Check([&] { group.Notify(serial, [this] { Callback(); }); });
  auto timer = TimerSource::Create(serial, clock);
  timer->SetTimer(absl::ZeroDuration(), absl::InfiniteDuration(),
                  absl::ZeroDuration());
  timer->SetEventHandler([this] { Callback(); });
  Check([&] { timer->Resume(); });
  Check([&] { clock.Advance(absl::Seconds(1)); });
  AwaitCallbacks(10);
  Group entered;
  entered.Enter();
  Check([&] { entered.Notify(serial, [this] { Callback(); }); });
  Check([&] {
    entered.Leave();
  });  // the notification is queued, not run by Leave
  AwaitCallbacks(1);
  EXPECT_EQ(probe_.violations(), 0);
}

TEST_F(NoSynchronousCallbackTest, UDPSessionCalls) {
  testing::UdpEchoServer echo;
  auto observer = std::make_shared<testing::ChangeRecorder>();
  observer->SetOnChange(
      [this](const testing::ChangeRecorder::Change&) { Callback(); });
  auto handler = [this](absl::Span<const Data>, const ErrorPtr&) {
    Callback();
  };
  auto completion = [this](ErrorPtr) { Callback(); };

  std::shared_ptr<UDPSession> session;
  Check([&] {
    session = UDPSession::Create(echo.endpoint(), std::nullopt,
                                 {.ready = UDPSessionReadyBehavior::kHold});
    session->AddObserver(observer, UDPSession::kStateKey,
                         kKeyValueObservingOptionNew, nullptr);
    session->AddObserver(observer, UDPSession::kHasBetterPathKey,
                         kKeyValueObservingOptionNew, nullptr);
  });
  Check([&] { session->ReleaseReady(); });
  AwaitCallbacks(1);  // ready
  Check([&] { session->SetReadHandler(handler, 16); });
  Check([&] {
    session->WriteMultipleDatagrams({Data::Copy("one")}, completion);
  });
  AwaitCallbacks(2);  // the completion and the echo
  Check([&] { session->HoldWriteCompletions(); });
  Check([&] {
    session->WriteMultipleDatagrams({Data::Copy("two")}, completion);
  });
  AwaitCallbacks(1);  // the echo; the completion is held
  Check([&] { session->ReleaseWriteCompletions(); });
  Check([&] { session->FailWrites(Error::FromErrno(EIO)); });
  Check([&] {
    session->WriteMultipleDatagrams({Data::Copy("three")}, completion);
  });
  Check([&] { session->InjectReadError(Error::FromErrno(EIO)); });
  Check([&] { session->SignalBetterPath(); });
  AwaitCallbacks(4);
  Check([&] { session->InjectFailure(Error::FromErrno(ENETDOWN)); });
  AwaitCallbacks(2);  // failed, then the read error
  Check([&] { session->Cancel(); });
  AwaitCallbacks(1);
  Check([&] { session.reset(); });
  EXPECT_EQ(probe_.violations(), 0);
  EXPECT_GE(probe_.entries(), 11);
}

TEST_F(NoSynchronousCallbackTest, TCPConnectionFlowAndProviderCalls) {
  testing::TcpListener listener;
  auto observer = std::make_shared<testing::ChangeRecorder>();
  observer->SetOnChange(
      [this](const testing::ChangeRecorder::Change&) { probe_.Enter(); });
  std::shared_ptr<TCPConnection> connection;
  Check([&] {
    connection = TCPConnection::Create(listener.endpoint());
    connection->AddObserver(observer, TCPConnection::kViableKey,
                            kKeyValueObservingOptionNew, nullptr);
  });
  // It may have become viable before the observer was there.
  ASSERT_TRUE(connection->viable() ||
              observer->Await("viable", Value(true), kLimit));
  Check([&] { connection->Cancel(); });
  ASSERT_TRUE(observer->Await("viable", Value(false), kLimit));

  auto flow = InMemoryPacketFlow::Create();
  Check([&] {
    flow->SendOutbound({Packet(Data::Copy("\x45"), kProtocolFamilyIPv4)});
  });
  Check([&] {
    flow->ReadPacketObjects([this](std::vector<Packet>) { Callback(); });
  });
  Check([&] {
    flow->ReadPacketObjects([this](std::vector<Packet>) { Callback(); });
  });
  Check([&] { flow->SendOutbound({}); });
  AwaitCallbacks(2);

  PacketTunnelProvider provider(flow);
  Check([&] {
    provider.SetTunnelNetworkSettings(nullptr,
                                      [this](ErrorPtr) { Callback(); });
  });
  provider.SetSettingsUpdateBehavior(
      PacketTunnelProvider::SettingsUpdateBehavior::kFail,
      Error::FromErrno(EIO));
  Check([&] {
    provider.SetTunnelNetworkSettings(nullptr,
                                      [this](ErrorPtr) { Callback(); });
  });
  AwaitCallbacks(2);
  EXPECT_EQ(probe_.violations(), 0);
}

}  // namespace
}  // namespace platform
