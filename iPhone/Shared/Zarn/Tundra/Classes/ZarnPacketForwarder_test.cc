// The platform packet forwarder between an in-memory packet flow and a real
// UDP session to a fake egress on 127.0.0.1 that holds the mirror keys.
// Time-outs run on a virtual clock.

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/error.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_test_util.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/fake_ipsec_vpn_service.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::datapath::ipsec::IpSecDecryptor;
using ::privacy::tundra::datapath::ipsec::IpSecEncryptor;
using ::privacy::tundra::datapath::ipsec::testing::Drain;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;
using ::privacy::tundra::testing::FakeEgressPeer;
using ::privacy::tundra::testing::FlushSession;
using ::privacy::tundra::testing::kTestWait;
using ::privacy::tundra::testing::PlatformPackets;
using ::privacy::tundra::testing::RecordingForwarderReceiver;
using ::privacy::tundra::testing::SwapAddresses;
using ::privacy::tundra::testing::TestIPv4Packet;
using ::privacy::tundra::testing::TestIPv6Packet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The encryptor's SPI; the tests check that every datagram the peer receives carries it.
constexpr uint32_t kUplinkSpi = 0x0badcafe;

// Even indices give IPv4 packets and odd ones IPv6, each with a second argument spread over a
// range: IPv4 20+(i*37)%1371 runs 20..1390 and IPv6 40+(i*53)%1351 runs 40..1390. For example, i=0
// is TestIPv4Packet(0, 20) and i=1 is TestIPv6Packet(1, 93). No value exceeds 1390, the largest
// that seals.
std::vector<std::string> MixedPackets(int count) {
  std::vector<std::string> packets;
  for (int i = 0; i < count; ++i) {
    packets.push_back(i % 2 == 0 ? TestIPv4Packet(i, 20 + (i * 37) % 1371)
                                 : TestIPv6Packet(i, 40 + (i * 53) % 1351));
  }
  return packets;
}

// Members are destroyed in reverse order, so forwarders_ goes first and peer_ and the clocks last;
// the destructor body runs before any of them.
class ZarnPacketForwarderTest : public ::testing::Test {
 protected:
  // Whatever a test left running reports nothing to the receiver and the
  // looper, which go next.
  ~ZarnPacketForwarderTest() override {
    // Weak references skip forwarders that a test has already released; stopping the rest sets
    // stopped_, so late events post nothing to the looper.
    for (const std::weak_ptr<ZarnPacketForwarder>& weak : forwarders_) {
      if (auto forwarder = weak.lock()) forwarder->stop();
    }
  }

  std::shared_ptr<platform::UDPSession> SessionToPeer(
      platform::UDPSession::Options options = {}) {
    // options choose how the session reaches ready (held, denied or normal), which the failure
    // cases use.
    return platform::UDPSession::Create(peer_.host_endpoint(), std::nullopt,
                                        options);
  }

  std::shared_ptr<ZarnPacketForwarder> MakeForwarder(
      std::shared_ptr<platform::UDPSession> session,
      TundraConfig config = TundraConfig()) {
    // Both cryptors use TestTransformParams, as the peer does, so what one side seals the other
    // can open.
    auto encryptor = IpSecEncryptor::Create(kUplinkSpi, TestTransformParams());
    auto decryptor = IpSecDecryptor::Create(TestTransformParams());
    EXPECT_TRUE(encryptor.ok());
    EXPECT_TRUE(decryptor.ok());
    std::shared_ptr<ZarnPacketForwarder> forwarder =
        ZarnPacketForwarder::Create(config, *std::move(encryptor),
                                    *std::move(decryptor), flow_,
                                    std::move(session), &receiver_, &looper_);
    // Recorded weakly so the fixture can stop it without keeping it alive.
    forwarders_.push_back(forwarder);
    return forwarder;
  }

  // Sends `packets` from the device in one batch and checks that each comes
  // back from the egress, addresses swapped, with its address family.
  void ExpectEchoed(const std::vector<std::string>& packets) {
    // Counting from the flow's current total lets consecutive calls each wait only for their own
    // packets.
    const uint64_t before = flow_->packets_written();
    flow_->SendOutbound(PlatformPackets(packets));
    ASSERT_TRUE(flow_->AwaitPacketsWritten(before + packets.size()));
    // Multisets, because parallel opening may write packets in any order and a batch may repeat a
    // packet.
    std::multiset<std::string> expected;
    for (const std::string& packet : packets)
      expected.insert(SwapAddresses(packet));
    std::multiset<std::string> received;
    for (const platform::Packet& packet : flow_->TakeWrittenPackets()) {
      received.insert(std::string(packet.data().view()));
      // The high nibble of the first byte is the IP version, and the family must be the value the
      // test expects for that version.
      const int version = packet.data().bytes()[0] >> 4;
      EXPECT_EQ(packet.protocol_family(), version == 4 ? 2 : 30);
    }
    EXPECT_EQ(received, expected);
  }

  // Returned by reference and shared with default_clock_, which installs it.
  platform::VirtualClock& clock_ = ::privacy::tundra::testing::NewTestClock();
  // Declared before every forwarder is made, since each forwarder captures
  // platform::DefaultClock() in its constructor; declared after it, the forwarders would run their
  // timeouts on real time.
  platform::ScopedDefaultClock default_clock_{clock_};
  FakeEgressPeer peer_{TestTransformParams()};
  std::shared_ptr<platform::InMemoryPacketFlow> flow_ =
      platform::InMemoryPacketFlow::Create();
  RecordingForwarderReceiver receiver_;
  // Notifications run as tasks here; Drain runs the pending ones before events() is checked.
  utils::LooperThread looper_{"PacketForwarder"};
  std::vector<std::weak_ptr<ZarnPacketForwarder>> forwarders_;
};

TEST_F(ZarnPacketForwarderTest, SealsUplinkOpensDownlinkAndReportsConnected) {
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  forwarder->start();
  // A pending flow read shows that start got past the ready wait and began the uplink.
  ASSERT_TRUE(flow_->AwaitPendingReads(1));

  const std::vector<std::string> packets = MixedPackets(30);
  std::vector<std::string> first_batch = packets;
  first_batch.push_back(TestIPv4Packet(99, 1390));  // the largest that seals
  ExpectEchoed(first_batch);

  // Every datagram is ESP under the uplink SPI, numbered from 0.
  // Sealed in parallel, the datagrams still leave in packet order; their
  // sequence numbers follow the order the sealing tasks ran in.
  std::vector<FakeEgressPeer::Datagram> datagrams = peer_.received();
  // One datagram per packet, in the order they were written.
  ASSERT_EQ(datagrams.size(), first_batch.size());
  std::set<uint32_t> sequence_numbers;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(datagrams[i].spi, kUplinkSpi);
    EXPECT_TRUE(datagrams[i].opened);
    EXPECT_EQ(datagrams[i].packet, first_batch[i]);
    sequence_numbers.insert(datagrams[i].sequence_number);
  }
  // Thirty-one distinct numbers whose smallest is 0 and largest is 30 must be exactly 0..30, so
  // each packet got its own number with no gap.
  EXPECT_EQ(sequence_numbers.size(), first_batch.size());
  EXPECT_EQ(*sequence_numbers.begin(), 0u);
  EXPECT_EQ(*sequence_numbers.rbegin(), first_batch.size() - 1);

  // The second batch goes through the same forwarder with nothing reset between batches.
  ExpectEchoed(packets);
  Drain(&looper_);
  // Two downlink batches, but Connected is reported only for the first.
  EXPECT_THAT(receiver_.events(), ElementsAre("Connected"));

  DatapathDebugInfo info;
  forwarder->collectDebugInfo(&info);
  // 31 packets in the first batch plus 30 in the second.
  EXPECT_EQ(info.uplink_packets_read(), 61);  // packets, not batches
  EXPECT_EQ(info.downlink_packets_read(), 61);
  EXPECT_EQ(info.uplink_packets_dropped(), 0);
  EXPECT_EQ(info.downlink_packets_dropped(), 0);
  EXPECT_EQ(info.decryption_errors(), 0);
  // collectDebugInfo sets the field even when it is zero.
  EXPECT_TRUE(info.has_tunnel_write_errors());
  EXPECT_EQ(info.tunnel_write_errors(), 0);
  forwarder->stop();
}

TEST_F(ZarnPacketForwarderTest,
       KeepsTheFirst128PacketsOfABatchAndReadsOnAfterEmptyOnes) {
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  // With echo off, nothing comes back, so only the uplink is measured.
  peer_.set_echo(false);
  forwarder->start();
  ASSERT_TRUE(flow_->AwaitPendingReads(1));

  std::vector<std::string> packets;
  for (int i = 0; i < 200; ++i) packets.push_back(TestIPv4Packet(i, 100));
  flow_->SendOutbound(PlatformPackets(packets));
  // Exactly 128 datagrams: the slot count caps the batch.
  ASSERT_TRUE(peer_.WaitForReceived(128));
  // The next read starts once that write completed.
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  std::multiset<std::string> sent;
  for (const FakeEgressPeer::Datagram& datagram : peer_.received())
    sent.insert(datagram.packet);
  // The set sent equals the first 128 packets, so packets 128..199 were dropped and never sent
  // later.
  EXPECT_EQ(sent,
            std::multiset<std::string>(packets.begin(), packets.begin() + 128));

  // An empty batch writes an empty list, whose completion starts the next
  // read.
  flow_->SendOutbound({});
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  flow_->SendOutbound(PlatformPackets({TestIPv6Packet(1, 60)}));
  ASSERT_TRUE(peer_.WaitForReceived(129));

  DatapathDebugInfo info;
  forwarder->collectDebugInfo(&info);
  // 200 + 0 + 1 packets over three reads.
  EXPECT_EQ(info.uplink_packets_read(), 201);
  // 200 − 128 from the first batch; the empty and single-packet batches drop nothing.
  EXPECT_EQ(info.uplink_packets_dropped(), 72);
  forwarder->stop();
}

TEST_F(ZarnPacketForwarderTest, SealsInPacketOrderWhenUplinkParallelismIsOff) {
  TundraConfig config;
  // Selects the serial encryption queue.
  config.set_ios_uplink_parallelism_enabled(false);
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder =
      MakeForwarder(session, config);
  forwarder->start();
  ASSERT_TRUE(flow_->AwaitPendingReads(1));

  const std::vector<std::string> packets = MixedPackets(100);
  ExpectEchoed(packets);
  // Datagrams leave in packet order; on the serial queue the sequence numbers
  // follow it too.
  std::vector<FakeEgressPeer::Datagram> datagrams = peer_.received();
  ASSERT_EQ(datagrams.size(), packets.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    // The serial queue runs the sealing tasks in index order, so sequence number i goes to packet
    // i.
    EXPECT_EQ(datagrams[i].sequence_number, i);
    EXPECT_EQ(datagrams[i].packet, packets[i]);
  }
  forwarder->stop();
}

TEST_F(ZarnPacketForwarderTest,
       TheFirstDownlinkBatchConnectsEvenWhenNothingInItOpens) {
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  peer_.set_echo(false);
  forwarder->start();
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  // One uplink datagram gives the peer a sender to answer to.
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 40)}));
  ASSERT_TRUE(peer_.WaitForReceived(1));

  peer_.SendToLastSender(std::string(64, 'x'));  // not ESP under our keys
  // The one event is Connected, reported for a batch in which nothing opened.
  ASSERT_TRUE(receiver_.WaitForEvents(1));
  // A good answer after it: once it is written, the bad batch was done with.
  peer_.set_echo(true);
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(2, 40)}));
  ASSERT_TRUE(flow_->AwaitPacketsWritten(1));
  // The bad batch opened nothing and so made no write call; the one call is the good packet's.
  EXPECT_EQ(flow_->write_calls(), 1u);
  flow_->TakeWrittenPackets();

  DatapathDebugInfo info;
  forwarder->collectDebugInfo(&info);
  EXPECT_EQ(info.decryption_errors(), 1);
  // The 64 junk bytes plus the echo of packet 2.
  EXPECT_EQ(info.downlink_packets_read(), 2);

  // The flow refusing a batch is counted and logged; the forwarder goes on.
  vt_testing::ScopedLogCapture logs;
  // The flow refuses writes from now on; the opened packet is counted as a refused write, not
  // reported.
  flow_->FailWrites(EIO);
  flow_->SendOutbound(PlatformPackets({TestIPv6Packet(3, 80)}));
  ASSERT_TRUE(logs.WaitForLine("Failed to write 1 packets", kTestWait));
  forwarder->collectDebugInfo(&info);
  EXPECT_EQ(info.tunnel_write_errors(), 1);
  // Zero lets writes succeed again, and the echo below shows the forwarder kept running.
  flow_->FailWrites(0);
  ExpectEchoed({TestIPv4Packet(4, 300)});

  Drain(&looper_);
  // Neither the decryption error nor the refused write reached the receiver.
  EXPECT_THAT(receiver_.events(), ElementsAre("Connected"));
  forwarder->stop();
}

TEST_F(ZarnPacketForwarderTest, ABetterPathHandsOverAnUpgradedSessionOnce) {
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  forwarder->start();
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  ExpectEchoed({TestIPv4Packet(1, 64)});

  auto states = std::make_shared<platform::testing::ChangeRecorder>();
  // Added alongside the forwarder's own observer, to see the old session's later state changes.
  session->AddObserver(states, platform::UDPSession::kStateKey,
                       platform::kKeyValueObservingOptionNew, nullptr);
  session->SignalBetterPath();
  // Connected from the first echo, then BetterPath.
  ASSERT_TRUE(receiver_.WaitForEvents(2));
  std::vector<std::shared_ptr<platform::UDPSession>> upgraded =
      receiver_.upgraded_sessions();
  ASSERT_EQ(upgraded.size(), 1u);
  ASSERT_NE(upgraded[0], nullptr);
  // A distinct session object to the same endpoint.
  EXPECT_NE(upgraded[0], session);
  EXPECT_EQ(upgraded[0]->endpoint(), session->endpoint());
  // The old session is cancelled; nothing it reports afterwards counts.
  EXPECT_TRUE(
      states->Await("state", platform::Value(static_cast<int64_t>(
                                 platform::UDPSessionState::kCancelled))));
  forwarder->stop();
  // After stop the forwarder ignores a second signal; FlushSession delivers it and Drain runs
  // anything posted, so the events show one BetterPath.
  session->SignalBetterPath();
  FlushSession(*session);
  Drain(&looper_);
  EXPECT_THAT(receiver_.events(), ElementsAre("Connected", "BetterPath"));
}

TEST_F(ZarnPacketForwarderTest, ABetterPathAfterAFailureIsIgnored) {
  std::shared_ptr<platform::UDPSession> session = SessionToPeer();
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  forwarder->start();
  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  // The read error fails the forwarder (not permanently) and cancels the session.
  session->InjectReadError(platform::Error::FromErrno(ECONNRESET));
  ASSERT_TRUE(receiver_.WaitForEvents(1));
  // stopped_ was already set by the failure, so this signal is ignored.
  session->SignalBetterPath();
  FlushSession(*session);
  Drain(&looper_);
  ASSERT_EQ(receiver_.events().size(), 1u);
  EXPECT_THAT(receiver_.events()[0], ::testing::StartsWith("Failed INTERNAL"));
}

TEST_F(ZarnPacketForwarderTest, StartWaitsThroughACancelledStateToItsDeadline) {
  platform::UDPSession::Options options;
  // Keeps the session from ever becoming ready.
  options.ready = platform::UDPSession::ReadyBehavior::kHold;
  std::shared_ptr<platform::UDPSession> session = SessionToPeer(options);
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);
  // start blocks until the clock reaches the deadline, so it runs on its own thread.
  std::thread start(
      [&] { forwarder->startWithSessionReadyTimeout(60.0, 5.0); });
  // One waiter means start is blocked on the virtual clock.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // A cancel without stop does not end the wait, since only stop abandons it.
  session->Cancel();
  FlushSession(*session);
  // 59 of the 60 s: the deadline has not passed and start is still waiting.
  clock_.Advance(absl::Seconds(59));
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // still waiting
  // The last second reaches the deadline; the status carries the number of the state recorded at
  // that moment.
  clock_.Advance(absl::Seconds(1));
  start.join();
  ASSERT_TRUE(receiver_.WaitForEvents(1));
  EXPECT_THAT(receiver_.events(),
              ElementsAre("Failed DEADLINE_EXCEEDED: Timeout in state 5 "
                          "waiting for pipe to become ready."));
}

// What a failure case may use to cause its failure. `stop_here` stops the
// forwarder when the case runs in its after-stop variant (and does nothing
// otherwise); a case calls it right before the event that would fail it.
struct FailureContext {
  platform::VirtualClock& clock;
  platform::InMemoryPacketFlow& flow;
  FakeEgressPeer& peer;
  // Raw pointer, null in the null-session case.
  platform::UDPSession* session;
  // The state the session is held in, read from the case's options.
  platform::UDPSessionState held_state;
  std::function<void()> stop_here;
};

// One failure of the forwarder: how to make the session for it, how to cause
// it once the forwarder started, what it reports, and which log line shows
// that a stopped forwarder saw it (empty: flushing the session shows it).
struct FailureCase {
  std::string name;
  platform::UDPSession::Options options;
  bool null_session = false;
  // For cases whose failure is the ready deadline, which only a clock advance on this thread can
  // reach.
  bool start_in_background = false;  // start blocks until the clock moves
  std::function<void(FailureContext&)> cause;
  // A function so that statuses built from platform errors are made when the test runs.
  std::function<absl::Status()> expected;
  bool permanent = false;
  // False for cases that fail inside start, before a stop could be placed.
  bool has_stop_variant = true;
  std::string seen_while_stopped;
};

// Lets gtest print a parameter by its case name.
void PrintTo(const FailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

platform::UDPSession::Options Held(platform::UDPSessionState state) {
  platform::UDPSession::Options options;
  options.ready = platform::UDPSession::ReadyBehavior::kHold;
  options.hold_state = state;
  return options;
}

// The session fails instead of becoming ready, which start reports as "NWUDPSession is failed".
platform::UDPSession::Options Denied() {
  platform::UDPSession::Options options;
  options.ready = platform::UDPSession::ReadyBehavior::kDeny;
  return options;
}

platform::ErrorPtr WriteError() { return platform::Error::FromErrno(EPERM); }
platform::ErrorPtr ReadError() {
  return platform::Error::FromErrno(ECONNRESET);
}

std::vector<FailureCase> FailureCases() {
  // For cases whose failure happens inside start itself.
  auto nothing = [](FailureContext&) {};
  // A stopped forwarder's session is cancelled, which does not end the wait:
  // only the deadline does.
  auto ready_deadline = [](FailureContext& context) {
    // Once the held state was delivered, the forwarder waits on in it.
    ASSERT_TRUE(::privacy::tundra::testing::Eventually(
        [&] { return context.session->state() == context.held_state; }));
    // Flushing delivers the held state's notification to the forwarder's observer before the
    // deadline.
    FlushSession(*context.session);
    ASSERT_TRUE(context.clock.AwaitWaiters(1));
    context.stop_here();
    // 60 s is the default ready timeout used by start.
    context.clock.Advance(absl::Seconds(60));
  };
  FailureCase preparing{"ReadyTimeoutWhilePreparing",
                        Held(platform::UDPSessionState::kPreparing)};
  preparing.start_in_background = true;
  preparing.cause = ready_deadline;
  preparing.expected = [] {
    return absl::DeadlineExceededError(
        "Timeout in state 2 waiting for pipe to become ready.");
  };

  FailureCase waiting{"ReadyTimeoutWhileWaiting",
                      Held(platform::UDPSessionState::kWaiting)};
  waiting.start_in_background = true;
  waiting.cause = ready_deadline;
  waiting.expected = [] {
    return absl::DeadlineExceededError(
        "Timeout in state 1 waiting for pipe to become ready.");
  };

  FailureCase failed{"SessionFailed", Denied()};
  failed.cause = nothing;
  failed.expected = [] {
    return absl::InternalError("NWUDPSession is failed");
  };
  failed.has_stop_variant = false;  // it fails inside start, before a stop

  // With no session, the ready wait reports the session invalid.
  FailureCase invalid{"SessionInvalid"};
  invalid.null_session = true;
  invalid.cause = nothing;
  invalid.expected = [] {
    return absl::InternalError("NWUDPSession is invalid");
  };
  invalid.has_stop_variant = false;

  FailureCase too_large{"PacketTooLargeToSeal"};
  too_large.cause = [](FailureContext& context) {
    ASSERT_TRUE(context.flow.AwaitPendingReads(1));
    context.stop_here();
    // The middle packet's 1391 is one past the 1390 that seals in the first test, so sealing
    // fails; in the after-stop variant the read still runs and logs the error, but reports
    // nothing.
    context.flow.SendOutbound(
        PlatformPackets({TestIPv4Packet(1, 60), TestIPv4Packet(2, 1391),
                         TestIPv6Packet(3, 60)}));
  };
  too_large.expected = [] {
    return absl::InternalError("Input packet is too large to be encrypted");
  };
  too_large.permanent = true;
  too_large.seen_while_stopped = "Encryption error: ";

  FailureCase held{"WriteCompletionHeld"};
  held.cause = [](FailureContext& context) {
    ASSERT_TRUE(context.flow.AwaitPendingReads(1));
    // Completions are held, so the write's watchdog is left to fire.
    context.session->HoldWriteCompletions();
    context.flow.SendOutbound(PlatformPackets({TestIPv4Packet(1, 60)}));
    ASSERT_TRUE(context.peer.WaitForReceived(1));
    ASSERT_TRUE(context.clock.AwaitAlarms(1));  // the write's watchdog
    context.stop_here();
    // 5 s is the default write timeout, so the watchdog fires.
    context.clock.Advance(absl::Seconds(5));
  };
  held.expected = [] {
    return absl::DeadlineExceededError("UDPSession write timeout");
  };
  held.seen_while_stopped = "UDPSession write timeout";

  FailureCase write_error{"WriteError"};
  write_error.cause = [](FailureContext& context) {
    ASSERT_TRUE(context.flow.AwaitPendingReads(1));
    // Holding the completions keeps the error until after stop_here; releasing them delivers it.
    context.session->HoldWriteCompletions();
    context.session->FailWrites(WriteError());
    context.flow.SendOutbound(PlatformPackets({TestIPv4Packet(1, 60)}));
    // Armed right before the write call, which nothing stops any more.
    ASSERT_TRUE(context.clock.AwaitAlarms(1));
    context.stop_here();
    context.session->ReleaseWriteCompletions();
  };
  write_error.expected = [] { return ZarnStatusFromNSError(WriteError()); };
  write_error.seen_while_stopped = "UDPSession write error: ";

  FailureCase read_error{"ReadError"};
  read_error.cause = [](FailureContext& context) {
    ASSERT_TRUE(context.flow.AwaitPendingReads(1));
    context.stop_here();
    context.session->InjectReadError(ReadError());
  };
  read_error.expected = [] { return ZarnStatusFromNSError(ReadError()); };

  // Eight cases; all but SessionFailed and SessionInvalid also get an after-stop variant, 14
  // variants in all.
  return {preparing, waiting, failed,      invalid,
          too_large, held,    write_error, read_error};
}

// Every case as it is, and again with the forwarder stopped right before its
// failure where that can be arranged.
std::vector<std::tuple<FailureCase, bool>> FailureVariants() {
  std::vector<std::tuple<FailureCase, bool>> variants;
  for (const FailureCase& failure : FailureCases()) {
    variants.emplace_back(failure, false);
    if (failure.has_stop_variant) variants.emplace_back(failure, true);
  }
  return variants;
}

class ZarnPacketForwarderFailureTest
    : public ZarnPacketForwarderTest,
      public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(ZarnPacketForwarderFailureTest,
       ReportsOnceWithItsStatusAndNotAfterStop) {
  const FailureCase& failure = std::get<0>(GetParam());
  const bool after_stop = std::get<1>(GetParam());
  vt_testing::ScopedLogCapture logs;
  peer_.set_echo(false);  // an answer would report the forwarder connected
  std::shared_ptr<platform::UDPSession> session =
      failure.null_session ? nullptr : SessionToPeer(failure.options);
  std::shared_ptr<ZarnPacketForwarder> forwarder = MakeForwarder(session);

  std::atomic<bool> started{false};
  std::thread start;
  if (failure.start_in_background) {
    start = std::thread([&] {
      forwarder->start();
      started = true;
    });
  } else {
    forwarder->start();
  }
  FailureContext context{
      clock_, *flow_, peer_, session.get(), failure.options.hold_state, [&] {
        if (after_stop) forwarder->stop();
      }};
  failure.cause(context);
  // Should the case have failed before moving the clock, end the wait anyway.
  while (start.joinable() && !started) {
    clock_.Advance(absl::Seconds(60));
    absl::SleepFor(absl::Milliseconds(1));
  }
  if (start.joinable()) start.join();

  if (after_stop) {
    // Either the log line shows that the stopped forwarder saw the failure, or flushing the
    // session delivers it.
    if (!failure.seen_while_stopped.empty()) {
      ASSERT_TRUE(logs.WaitForLine(failure.seen_while_stopped, kTestWait));
    } else if (session != nullptr) {
      session->ReleaseWriteCompletions();
      FlushSession(*session);
    }
    Drain(&looper_);
    EXPECT_THAT(receiver_.events(), IsEmpty());
    EXPECT_FALSE(logs.Contains("PacketForwarder failed with status: "));
    return;
  }

  ASSERT_TRUE(receiver_.WaitForEvents(1));
  // The event text is the kind of failure followed by the status's text.
  const std::string report =
      absl::StrCat(failure.permanent ? "PermanentFailure " : "Failed ",
                   failure.expected().ToString());
  // A second failure of the same forwarder is not reported. A completion
  // arriving late starts no read.
  if (session != nullptr) {
    // Releasing held completions and injecting a read error would give a second failure, which
    // must not be reported.
    session->ReleaseWriteCompletions();
    session->InjectReadError(ReadError());
    FlushSession(*session);
    if (failure.name == "WriteCompletionHeld") {
      // The held write completes after the failure, and its completion issues no read because the
      // forwarder has stopped.
      EXPECT_EQ(flow_->pending_reads(), 0u);
    }
  }
  // Lets any still-armed watchdog fire, to show it adds no report.
  clock_.Advance(absl::Seconds(60));
  Drain(&looper_);
  EXPECT_THAT(receiver_.events(), ElementsAre(report));
  // The failure line is logged once, so later failures returned before logging.
  EXPECT_EQ(logs.Count("PacketForwarder failed with status: "), 1);
  if (session != nullptr) {
    // Failing cancels the session.
    EXPECT_TRUE(::privacy::tundra::testing::Eventually([&] {
      return session->state() == platform::UDPSessionState::kCancelled;
    }));
  }
  if (failure.name == "PacketTooLargeToSeal") {
    // Nothing of that batch was written.
    EXPECT_EQ(session->datagrams_sent(), 0u);
    EXPECT_EQ(peer_.received().size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ZarnPacketForwarderFailureTest,
    ::testing::ValuesIn(FailureVariants()),
    [](const ::testing::TestParamInfo<std::tuple<FailureCase, bool>>& info) {
      // Test names are the case name, with "AfterStop" added for the stopped variant.
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) ? "AfterStop" : "");
    });

}  // namespace
}  // namespace privacy::tundra
