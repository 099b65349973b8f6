#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_VPN_SERVICE_FIXTURE_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_VPN_SERVICE_FIXTURE_H_

// What the tests of the VPN service and of the data paths it builds share: the
// service over a fake provider with an in-memory packet flow, and the checks of
// what reaches that flow.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnVPNService.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_zarn_provider.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/tcp_connection.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "testing/engine/manual_timer.h"

namespace privacy::tundra::testing {

// Adds one address range to a tunnel description's list.
inline void AddIpRange(
    google::protobuf::RepeatedPtrField<TunFdData::IpRange>* list,
    TunFdData::IpRange::IpFamily family, const std::string& address,
    int prefix) {
  TunFdData::IpRange* range = list->Add();
  range->set_ip_family(family);
  range->set_ip_range(address);
  range->set_prefix(prefix);
}

// The VPN service over a fake provider whose packet flow is in memory, with the
// platform's time-outs on a virtual clock and the engine's timer manager on a
// manual timer.
class ZarnVPNServiceFixture : public ::testing::Test {
 protected:
  // Makes every TCP connection the provider opens (the health probe's) never
  // become viable.
  void NeverViableConnections() {
    platform::TCPConnection::Options never;
    never.never_viable = true;
    provider_->SetTCPConnectionOptions(never);
  }

  // Takes what the egress answered from the flow and checks that it is, in any
  // order, the echo of each of `packets` (addresses swapped), each written with
  // the address family of its IP version.
  void ExpectEchoesWritten(const std::vector<std::string>& packets) {
    std::multiset<std::string> expected;
    for (const std::string& packet : packets) {
      expected.insert(SwapAddresses(packet));
    }
    std::multiset<std::string> answers;
    for (const platform::Packet& packet : flow_->TakeWrittenPackets()) {
      answers.insert(std::string(packet.data().view()));
      EXPECT_EQ(packet.protocol_family(),
                (packet.data().bytes()[0] >> 4) == 4 ? 2 : 30);
    }
    EXPECT_EQ(answers, expected);
  }

  platform::VirtualClock& clock_ = NewTestClock();
  platform::ScopedDefaultClock default_clock_{clock_};
  std::shared_ptr<platform::InMemoryPacketFlow> flow_ =
      platform::InMemoryPacketFlow::Create();
  std::shared_ptr<FakeZarnProvider> provider_ =
      std::make_shared<FakeZarnProvider>(flow_);
  ZarnVPNService service_{provider_, provider_};
  fakes::ManualTimer timer_;
  TimerManager timer_manager_{&timer_};
};

}  // namespace privacy::tundra::testing

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARN_VPN_SERVICE_FIXTURE_H_
