/*
 * Tests ProbeInMemoryFlow against a far end that reads the flow's outbound packets. The far end
 * asks the fake service's packet answerer for a reply and writes it back on the device side. One
 * test has every probe answered and checks each reply line and the totals. The other turns
 * answering off to check the loss lines, totals of sent packets only, and the early return for an
 * unparsable source.
 */
#include "platform/network_extension/system_extension/device_prober.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/fake_service/ip_packets.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

// The tunnel's far end over the flow: answers what the fake egress answers.
class FarEnd {
 public:
  // Starts reading at once, so the far end is listening before any probe is sent. With `answer`
  // false it still reads packets but drops every reply.
  explicit FarEnd(std::shared_ptr<InMemoryPacketFlow> flow, bool answer)
      : state_(std::make_shared<State>()) {
    state_->flow = flow;
    state_->answer = answer;
    Read(state_);
  }
  // The flow keeps the pending read, which keeps the state: the cycle ends
  // here, and a read answered later (or running now) finds no flow.
  ~FarEnd() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->flow.reset();
  }

 private:
  // Shared by the FarEnd and each pending read callback, so the state outlives the FarEnd while
  // the flow still holds a callback.
  struct State {
    std::mutex mu;
    std::shared_ptr<InMemoryPacketFlow> flow;  // guarded by mu
    bool answer;
  };
  static std::shared_ptr<InMemoryPacketFlow> Flow(State& state) {
    std::lock_guard<std::mutex> lock(state.mu);
    return state.flow;
  }
  // Arms one read whose callback answers the batch and then re-arms, so reading goes on until the
  // destructor clears the flow.
  static void Read(std::shared_ptr<State> state) {
    std::shared_ptr<InMemoryPacketFlow> flow = Flow(*state);
    if (flow == nullptr) return;
    flow->ReadPacketObjects([state](std::vector<Packet> packets) {
      // Looks the flow up again under the lock, because the destructor may have run while this
      // read was pending.
      std::shared_ptr<InMemoryPacketFlow> flow = Flow(*state);
      if (flow == nullptr) return;
      for (const Packet& packet : packets) {
        std::string bytes(reinterpret_cast<const char*>(packet.data().bytes()),
                          packet.data().size());
        std::optional<std::string> reply =
            privacy::tundra::fakes::AnswerTunnelPacket(bytes);
        if (reply.has_value() && state->answer) {
          const Data data = Data::Copy(*reply);
          flow->WritePacketObjects(
              {Packet(data, ProtocolFamilyOfIpPacket(data))});
        }
      }
      Read(state);
    });
  }
  std::shared_ptr<State> state_;
};

TEST(DeviceProberTest, EchoesAndUdpGoThroughAndBack) {
  auto flow = InMemoryPacketFlow::Create();
  FarEnd far_end(flow, true);
  const std::string report =
      ProbeInMemoryFlow(*flow, "10.2.0.7", 2, absl::Seconds(30));
  EXPECT_THAT(report, HasSubstr("echo reply from 9.9.9.9: seq=1 bytes=64"));
  EXPECT_THAT(report, HasSubstr("echo reply from 9.9.9.9: seq=2 bytes=64"));
  // 27 is the length of the probe's text, which is the UDP payload.
  EXPECT_THAT(report, HasSubstr("udp reply from 9.9.9.9:7: 27 bytes"));
  // Two echoes of 84 bytes and a datagram of 55, each way.
  EXPECT_THAT(report, HasSubstr("sent 3 packets (223 bytes), received 3 "
                                "packets (223 bytes)"));
}

TEST(DeviceProberTest, ReportsLossesAndABadSource) {
  auto flow = InMemoryPacketFlow::Create();
  FarEnd far_end(flow, false);
  const std::string report =
      ProbeInMemoryFlow(*flow, "10.2.0.7", 1, absl::Milliseconds(50));
  // One 84-byte echo plus the 55-byte datagram gives 139 bytes sent; the 50 ms wait runs out in
  // both rounds.
  EXPECT_EQ(report,
            "no echo reply seq=1\nno udp reply\nsent 2 packets (139 bytes), "
            "received 0 packets (0 bytes)");
  // An empty source fails to parse, so the report is just the error line.
  EXPECT_EQ(ProbeInMemoryFlow(*flow, "", 1, absl::Milliseconds(50)),
            "no IPv4 tunnel address: ");
}

}  // namespace
}  // namespace platform
