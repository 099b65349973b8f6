// The packet pipes over the tunnel's packet flow and over a UDP session, and
// the packet conversions between the engine and the platform.

#include <errno.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketConversions.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketTunnelPipe.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnUDPSessionPipe.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/error.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_test_util.h"
#include "platform/network_extension/udp_session.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::testing::Eventually;
using ::privacy::tundra::testing::FlushSession;
using ::privacy::tundra::testing::kTestWait;
using ::privacy::tundra::testing::PlatformPackets;
using ::privacy::tundra::testing::TestIPv4Packet;
using ::privacy::tundra::testing::TestIPv6Packet;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// What a pipe delivered to its read handler, and how it answers.
class HandlerRecorder {
 public:
  // Each call records the status, a string copy of every packet's bytes and every packet's
  // protocol, then returns `answer`; true asks the pipe to keep reading.
  PacketPipe::ReadHandler Handler(bool answer = true) {
    return [this, answer](absl::Status status, PacketBatch packets) {
      absl::MutexLock lock(&mutex_);
      Call call{std::move(status), {}, {}};
      for (const Packet& packet : packets) {
        call.packets.emplace_back(packet.data());
        call.protocols.push_back(packet.protocol());
      }
      calls_.push_back(std::move(call));
      return answer;
    };
  }

  struct Call {
    absl::Status status;
    std::vector<std::string> packets;
    std::vector<IPProtocol> protocols;
  };

  // Returns a copy taken under the lock, so a test can inspect it while the pipe's completion
  // thread keeps appending.
  std::vector<Call> calls() const {
    absl::MutexLock lock(&mutex_);
    return calls_;
  }
  // True once at least `count` calls have been recorded, polling through Eventually.
  bool WaitForCalls(size_t count) const {
    return Eventually([&] { return calls().size() >= count; });
  }

 private:
  mutable absl::Mutex mutex_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mutex_);
};

// Conversion from the platform views the platform's bytes at the same address and takes the
// protocol from the packet's family. Conversion back to the platform does not copy the bytes.
TEST(ZarnPacketConversionsTest, ViewBytesAndMapFamilies) {
  const std::string bytes = TestIPv6Packet(1, 60);
  platform::Packet platform_packet(platform::Data::Copy(bytes), 30);
  Packet packet = PacketFromNEPacket(platform_packet);
  EXPECT_EQ(packet.data(), bytes);
  EXPECT_EQ(packet.data().data(),
            reinterpret_cast<const char*>(platform_packet.data().bytes()));
  EXPECT_EQ(packet.protocol(), IPProtocol::kIPv6);

  // The engine's packet keeps the platform's bytes alive on its own.
  Packet kept = [&] {
    platform::Data data = platform::Data::Copy(bytes);
    return PacketFromNSData(data, IPProtocol::kIPv4);
  }();
  EXPECT_EQ(kept.data(), bytes);
  EXPECT_EQ(kept.protocol(), IPProtocol::kIPv4);

  // The conversion does not map family 7, so the protocol is kUnknown.
  platform::Packet unknown(platform::Data::Copy(bytes), 7);
  EXPECT_EQ(PacketFromNEPacket(unknown).protocol(), IPProtocol::kUnknown);
  Packet untagged(bytes.data(), bytes.size(), IPProtocol::kUnknown, [] {});
  // An untagged packet converts back with family 0 and the same byte address, and its data has no
  // owner.
  platform::Packet back = NEPacketFromPacketNoCopy(untagged);
  EXPECT_EQ(back.protocol_family(), 0);
  EXPECT_EQ(back.data().bytes(),
            reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(NSDataFromPacketNoCopy(untagged).owner(), nullptr);
}

class ZarnPacketTunnelPipeTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory flow. The test keeps a reference to it so it can feed
  // outbound batches and inspect writes.
  std::shared_ptr<platform::InMemoryPacketFlow> flow_ =
      platform::InMemoryPacketFlow::Create();
  // Declared after flow_, so the flow is already built when the pipe is constructed from it.
  ZarnPacketTunnelPipe pipe_{flow_};
  HandlerRecorder first_;
  HandlerRecorder second_;
};

TEST_F(ZarnPacketTunnelPipeTest, DeliversBatchesWithTheirProtocols) {
  pipe_.ReadPackets(first_.Handler());
  flow_->SendOutbound(
      PlatformPackets({TestIPv4Packet(1, 40), TestIPv6Packet(2, 60)}));
  // An empty batch still reaches the handler, as a call with no packets.
  flow_->SendOutbound({});
  ASSERT_TRUE(first_.WaitForCalls(2));
  std::vector<HandlerRecorder::Call> calls = first_.calls();
  EXPECT_TRUE(calls[0].status.ok());
  EXPECT_THAT(calls[0].packets,
              ElementsAre(TestIPv4Packet(1, 40), TestIPv6Packet(2, 60)));
  EXPECT_THAT(calls[0].protocols,
              ElementsAre(IPProtocol::kIPv4, IPProtocol::kIPv6));
  EXPECT_TRUE(calls[1].packets.empty());
  EXPECT_EQ(pipe_.GetFd().status(),
            absl::UnimplementedError(
                "NEPacketTunnelFlow does not provide a file descriptor"));
  EXPECT_THAT(pipe_.DebugString(),
              MatchesRegex("ZarnPacketTunnelPipe\\(flow=<InMemoryPacketFlow: "
                           "0x[0-9a-f]+>\\)"));
}

TEST_F(ZarnPacketTunnelPipeTest, ASecondReadCancelsTheFirstLoop) {
  vt_testing::ScopedLogCapture logs;
  // These calls create loop 1 and then loop 2. The second call warns once and makes loop 2
  // current, while loop 1's read is still pending with the flow.
  pipe_.ReadPackets(first_.Handler());
  pipe_.ReadPackets(second_.Handler());
  EXPECT_EQ(logs.Count("ZarnPacketTunnelPipe readPackets was called twice "
                       "without stopping in between."),
            1);
  // The first loop's read is still with the flow; the batch it gets is
  // dropped.
  ASSERT_TRUE(flow_->AwaitPendingReads(2));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 40)}));
  ASSERT_TRUE(logs.WaitForLine("ZarnPacketTunnelPipe is stopped: ", kTestWait));
  // Only loop 2 is still reading, so these batches reach second_, one call per batch and in order.
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(2, 40)}));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(3, 40)}));
  ASSERT_TRUE(second_.WaitForCalls(2));
  EXPECT_TRUE(first_.calls().empty());
  EXPECT_THAT(second_.calls()[0].packets, ElementsAre(TestIPv4Packet(2, 40)));
  EXPECT_THAT(second_.calls()[1].packets, ElementsAre(TestIPv4Packet(3, 40)));
}

TEST_F(ZarnPacketTunnelPipeTest, AHandlerAnsweringFalseEndsTheLoop) {
  pipe_.ReadPackets(first_.Handler(/*answer=*/false));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 40)}));
  ASSERT_TRUE(first_.WaitForCalls(1));
  // No read remains pending after the false answer, which shows the chain issued no next read.
  ASSERT_TRUE(Eventually([&] { return flow_->pending_reads() == 0; }));

  vt_testing::ScopedLogCapture logs;
  pipe_.ReadPackets(second_.Handler());
  // The warning appears although nothing is reading, because the ended loop's id was still
  // current.
  EXPECT_TRUE(logs.Contains("readPackets was called twice"));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(2, 40)}));
  ASSERT_TRUE(second_.WaitForCalls(1));
  EXPECT_EQ(first_.calls().size(), 1u);
}

TEST_F(ZarnPacketTunnelPipeTest, StoppingDropsTheBatchInFlight) {
  vt_testing::ScopedLogCapture logs;
  pipe_.ReadPackets(first_.Handler());
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  // Stopping sets the current loop to 0, but loop 1's read stays pending with the flow. The batch
  // sent next reaches that read, which logs and drops it.
  EXPECT_TRUE(pipe_.StopReadingPackets().ok());
  EXPECT_TRUE(logs.Contains("Stopping PacketTunnelPipe..."));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 40)}));
  ASSERT_TRUE(logs.WaitForLine("ZarnPacketTunnelPipe is stopped: ", kTestWait));
  EXPECT_TRUE(first_.calls().empty());

  // Reading again after a stop is no second read.
  logs.Clear();
  // The current loop is 0 here, so starting loop 2 raises no warning.
  pipe_.ReadPackets(second_.Handler());
  EXPECT_FALSE(logs.Contains("called twice"));
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(2, 40)}));
  ASSERT_TRUE(second_.WaitForCalls(1));
  // Close stops loop 2 as well. Its pending read, if one remains, will find its loop no longer
  // current.
  pipe_.Close();
}

TEST_F(ZarnPacketTunnelPipeTest, StopWaitsForAHandlerInProgress) {
  absl::Notification entered;
  absl::Notification release;
  std::atomic<bool> handler_done{false};
  // Runs on the flow's completion thread with the wrapper's lock held for the whole call.
  pipe_.ReadPackets([&](absl::Status, PacketBatch) {
    entered.Notify();
    release.WaitForNotification();
    handler_done = true;
    return true;
  });
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 40)}));
  entered.WaitForNotification();
  // The stop needs the lock that the blocked handler holds. It can only return after release lets
  // the handler finish, so handler_done is already true when it returns.
  std::thread stopper([&] {
    EXPECT_TRUE(pipe_.StopReadingPackets().ok());
    EXPECT_TRUE(handler_done);
  });
  release.Notify();
  stopper.join();
}

TEST_F(ZarnPacketTunnelPipeTest, WritesViewsToTheFlowAndReportsRefusals) {
  PacketBatch batch;
  const std::string v4 = TestIPv4Packet(1, 40);
  const std::string v6 = TestIPv6Packet(2, 80);
  // The strings outlive the batch, so the release callbacks have nothing to free.
  batch.emplace_back(v4.data(), v4.size(), IPProtocol::kIPv4, [] {});
  batch.emplace_back(v6.data(), v6.size(), IPProtocol::kIPv6, [] {});
  EXPECT_TRUE(pipe_.WritePackets(std::move(batch)).ok());
  // Each written packet keeps the bytes and order of its source, and its family follows the
  // packet's protocol.
  std::vector<platform::Packet> written = flow_->TakeWrittenPackets();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].data().view(), v4);
  EXPECT_EQ(written[0].protocol_family(), 2);
  EXPECT_EQ(written[1].data().view(), v6);
  EXPECT_EQ(written[1].protocol_family(), 30);

  // From here on the flow refuses writes with EIO. The pipe reports the errno text in an Unknown
  // status.
  flow_->FailWrites(EIO);
  PacketBatch refused;
  refused.emplace_back(v4.data(), v4.size(), IPProtocol::kIPv4, [] {});
  EXPECT_EQ(pipe_.WritePackets(std::move(refused)),
            absl::UnknownError("Unable to write packets: Input/output error"));
}

class ZarnUDPSessionPipeTest : public ::testing::Test {
 protected:
  // Each session talks to the local echo server, so every written datagram comes back as a read on
  // the same session.
  std::shared_ptr<platform::UDPSession> Session(
      platform::UDPSession::Options options = {}) {
    return platform::UDPSession::Create(echo_.endpoint(), std::nullopt,
                                        options);
  }

  // Copies each string into platform data, so the batch does not depend on the caller's vector.
  static PacketBatch Batch(const std::vector<std::string>& packets) {
    PacketBatch batch;
    for (const std::string& packet : packets)
      batch.push_back(
          PacketFromNSData(platform::Data::Copy(packet), IPProtocol::kIPv4));
    return batch;
  }

  static PacketPipeDebugInfo Counters(ZarnUDPSessionPipe& pipe) {
    PacketPipeDebugInfo info;
    pipe.GetDebugInfo(&info);
    return info;
  }

  // Installed as the default clock, so the pipes' timeouts advance only when a test calls Advance.
  platform::VirtualClock& clock_ = ::privacy::tundra::testing::NewTestClock();
  platform::ScopedDefaultClock default_clock_{clock_};
  platform::testing::UdpEchoServer echo_;
  HandlerRecorder handler_;
};

TEST_F(ZarnUDPSessionPipeTest, WritesAndReadsDatagramsStampedWithTheProtocol) {
  std::shared_ptr<platform::UDPSession> session = Session();
  // The pipe stamps every datagram it reads with this protocol, whatever the bytes hold; here the
  // bytes are plain text.
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv6);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  pipe.ReadPackets(handler_.Handler());
  EXPECT_TRUE(pipe.WritePackets(Batch({"one", "two", "three"})).ok());
  ASSERT_TRUE(Eventually([&] {
    size_t total = 0;
    for (const auto& call : handler_.calls()) total += call.packets.size();
    return total == 3;
  }));
  std::vector<std::string> received;
  for (const HandlerRecorder::Call& call : handler_.calls()) {
    EXPECT_TRUE(call.status.ok());
    for (size_t i = 0; i < call.packets.size(); ++i) {
      received.push_back(call.packets[i]);
      EXPECT_EQ(call.protocols[i], IPProtocol::kIPv6);
    }
  }
  EXPECT_THAT(received, ElementsAre("one", "two", "three"));
  // One WritePackets call of three datagrams counts as a single write started and completed.
  ASSERT_TRUE(
      Eventually([&] { return Counters(pipe).writes_completed() == 1; }));
  EXPECT_EQ(Counters(pipe).writes_started(), 1);
  EXPECT_EQ(Counters(pipe).write_errors(), 0);

  EXPECT_EQ(pipe.GetFd().status(),
            absl::UnimplementedError(
                "NWUDPSession does not provide a file descriptor"));
  // Unlike the tunnel pipe, this pipe cannot stop reading and reports Unimplemented.
  EXPECT_EQ(pipe.StopReadingPackets(),
            absl::UnimplementedError("NWUDPSession cannot be stopped"));
  EXPECT_THAT(pipe.DebugString(),
              MatchesRegex("ZarnUDPSessionPipe\\[0x[0-9a-f]+\\]\\(session="
                           "<UDPSession: .*>, stopped=NO\\)"));
  // After Close, the debug string shows stopped=YES.
  pipe.Close();
  EXPECT_THAT(pipe.DebugString(), ::testing::HasSubstr("stopped=YES"));
}

TEST_F(ZarnUDPSessionPipeTest, RefusesWritesToAnEndedSession) {
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  // Flushing lets the cancellation settle, so the pipe sees the cancelled state. The write is
  // refused before it starts, leaving writes_started at 0.
  session->Cancel();
  FlushSession(*session);
  EXPECT_EQ(pipe.WritePackets(Batch({"late"})),
            absl::CancelledError("UDP Session in cancelled state."));
  EXPECT_EQ(Counters(pipe).writes_started(), 0);

  platform::UDPSession::Options denied;
  denied.ready = platform::UDPSession::ReadyBehavior::kDeny;
  std::shared_ptr<platform::UDPSession> failed = Session(denied);
  ZarnUDPSessionPipe failed_pipe(failed, IPProtocol::kIPv4);
  EXPECT_EQ(failed_pipe.WaitForReady(),
            absl::InternalError("NWUDPSession is failed"));
  EXPECT_EQ(failed_pipe.WritePackets(Batch({"x"})),
            absl::InternalError("UDP Session in failure state."));

  // With a null session, both WaitForReady and WritePackets report the invalid state.
  ZarnUDPSessionPipe null_pipe(nullptr, IPProtocol::kIPv4);
  EXPECT_EQ(null_pipe.WaitForReady(),
            absl::InternalError("NWUDPSession is invalid"));
  EXPECT_EQ(null_pipe.WritePackets(Batch({"x"})),
            absl::InternalError("UDP Session in invalid state."));
}

TEST_F(ZarnUDPSessionPipeTest, WaitForReadyTimesOutNamingTheState) {
  platform::UDPSession::Options held;
  held.ready = platform::UDPSession::ReadyBehavior::kHold;
  held.hold_state = platform::UDPSessionState::kWaiting;
  std::shared_ptr<platform::UDPSession> session = Session(held);
  ASSERT_TRUE(Eventually(
      [&] { return session->state() == platform::UDPSessionState::kWaiting; }));
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  absl::Status status;
  std::thread waiter([&] { status = pipe.WaitForReady(); });
  // Waits until WaitForReady is blocked on the virtual clock, then moves the clock past its 60 s
  // deadline. The error names the state the session was held in.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(absl::Seconds(60));
  waiter.join();
  EXPECT_EQ(status,
            absl::DeadlineExceededError(
                "Timeout in state 1 waiting for pipe to become ready."));
}

TEST_F(ZarnUDPSessionPipeTest, AWritePendingTooLongFailsTheNextWrite) {
  vt_testing::ScopedLogCapture logs;
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  session->HoldWriteCompletions();

  absl::Status first;
  std::thread writer([&] { first = pipe.WritePackets(Batch({"held"})); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // the writer task's 5 s wait
  clock_.Advance(absl::Seconds(5));
  writer.join();
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(logs.Contains("Timeout waiting for UDP write."));
  EXPECT_EQ(Counters(pipe).writes_started(), 1);
  EXPECT_EQ(Counters(pipe).writes_completed(), 0);

  // More than 5 s after a write started that has not completed, writes are
  // refused.
  clock_.Advance(absl::Seconds(1));
  // It is now 6 s since the pending write started, past the 5 s limit. The write is refused before
  // it starts, so writes_started stays 1.
  EXPECT_EQ(pipe.WritePackets(Batch({"next"})),
            absl::DeadlineExceededError("Timeout in UDP Session write."));
  EXPECT_EQ(Counters(pipe).writes_started(), 1);

  // Once the completion arrives, writes go through again. It runs on the
  // session's thread and counts the write before it clears the pending start:
  // wait for the whole callback, not for its count.
  session->ReleaseWriteCompletions();
  FlushSession(*session);
  EXPECT_EQ(Counters(pipe).writes_completed(), 1);
  // With the pending start cleared, the timeout check no longer applies.
  EXPECT_TRUE(pipe.WritePackets(Batch({"again"})).ok());
}

TEST_F(ZarnUDPSessionPipeTest, AFailedWriteIsCountedAndStillOk) {
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  session->FailWrites(platform::Error::FromErrno(EPERM));
  // The error only arrives later, in the write completion, so WritePackets has already returned
  // OK. Only the counters show the failure.
  EXPECT_TRUE(pipe.WritePackets(Batch({"refused"})).ok());
  ASSERT_TRUE(
      Eventually([&] { return Counters(pipe).writes_completed() == 1; }));
  EXPECT_EQ(Counters(pipe).write_errors(), 1);
  EXPECT_EQ(Counters(pipe).writes_started(), 1);
}

TEST_F(ZarnUDPSessionPipeTest, AReadErrorReachesTheHandlerOnceThenCancels) {
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  pipe.ReadPackets(handler_.Handler());
  const platform::ErrorPtr error = platform::Error::FromErrno(ECONNRESET);
  // Two errors are injected, but the first one cancels the session, so the handler is called
  // exactly once.
  session->InjectReadError(error);
  session->InjectReadError(error);
  ASSERT_TRUE(handler_.WaitForCalls(1));
  ASSERT_TRUE(Eventually([&] {
    return session->state() == platform::UDPSessionState::kCancelled;
  }));
  FlushSession(*session);
  std::vector<HandlerRecorder::Call> calls = handler_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The error's text becomes an Internal status, and the call carries no packets.
  EXPECT_EQ(calls[0].status, absl::InternalError("Connection reset by peer"));
  EXPECT_TRUE(calls[0].packets.empty());
}

TEST_F(ZarnUDPSessionPipeTest, AHandlerAnsweringFalseCancelsTheSession) {
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  // A false answer to the echoed datagram cancels the whole session, not just the read loop.
  pipe.ReadPackets(handler_.Handler(/*answer=*/false));
  ASSERT_TRUE(pipe.WritePackets(Batch({"echo"})).ok());
  ASSERT_TRUE(handler_.WaitForCalls(1));
  ASSERT_TRUE(Eventually([&] {
    return session->state() == platform::UDPSessionState::kCancelled;
  }));
}

TEST_F(ZarnUDPSessionPipeTest, CloseEndsDeliveryAndWaitsForTheCancellation) {
  vt_testing::ScopedLogCapture logs;
  std::shared_ptr<platform::UDPSession> session = Session();
  ZarnUDPSessionPipe pipe(session, IPProtocol::kIPv4);
  ASSERT_TRUE(pipe.WaitForReady().ok());
  pipe.ReadPackets(handler_.Handler());
  // Close returns only after the session is cancelled, so the state check needs no wait.
  pipe.Close();
  EXPECT_EQ(session->state(), platform::UDPSessionState::kCancelled);
  EXPECT_TRUE(logs.Contains("Cancelling session because it is being closed."));
  EXPECT_FALSE(logs.Contains("NWUDPSession is"));
  // An error injected after Close reaches no handler.
  session->InjectReadError(platform::Error::FromErrno(ECONNRESET));
  FlushSession(*session);
  EXPECT_TRUE(handler_.calls().empty());
}

}  // namespace
}  // namespace privacy::tundra
