// The portable data path end to end, in one process: the device's packets enter
// an in-memory tunnel pipe, are sealed and written to an in-memory network
// pipe, where a fake egress holding the mirror keys opens them and answers each
// with the packet's source and destination swapped, sealed under the downlink
// keys; the answers come back through the data path to the tunnel pipe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/datapath/in_memory_packet_pipe.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/fake_ipsec_vpn_service.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/manual_timer.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

using ::privacy::tundra::datapath::ipsec::testing::Drain;
using ::privacy::tundra::datapath::ipsec::testing::FakeIpSecVpnService;
using ::privacy::tundra::datapath::ipsec::testing::MirrorTransformParams;
using ::privacy::tundra::datapath::ipsec::testing::RecordingSession;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;
using InMemoryPacketPipe =
    ::privacy::tundra::datapath::testing::InMemoryPacketPipe;
using ::testing::ElementsAre;

constexpr uint32_t kUplinkSpi = 0x5eed0001;
constexpr uint32_t kDownlinkSpi = 0x5eed0002;
constexpr absl::Duration kWait = absl::Seconds(
    60);  // a safety net against a hung test, never a timing check

// The reply an egress echo sends: the same packet with source and destination
// swapped.
std::string SwapAddresses(std::string packet) {
  const int version = static_cast<uint8_t>(packet[0]) >> 4;
  const size_t source = version == 4 ? 12 : 8;
  const size_t length = version == 4 ? 4 : 16;
  for (size_t i = 0; i < length; ++i)
    std::swap(packet[source + i], packet[source + length + i]);
  return packet;
}

std::string IPv4Packet(int id, size_t size) {
  std::string packet(size, '\0');
  packet[0] = 0x45;
  packet[9] = 17;
  for (size_t i = 12; i < 16; ++i)
    packet[i] = static_cast<char>(10 + i);  // source
  for (size_t i = 16; i < 20; ++i)
    packet[i] = static_cast<char>(100 + i);  // destination
  for (size_t i = 20; i < size; ++i) packet[i] = static_cast<char>(id + i);
  return packet;
}

std::string IPv6Packet(int id, size_t size) {
  std::string packet(size, '\0');
  packet[0] = 0x60;
  packet[6] = 17;
  for (size_t i = 8; i < 24; ++i) packet[i] = static_cast<char>(0x20 + i);
  for (size_t i = 24; i < 40; ++i) packet[i] = static_cast<char>(0x80 + i);
  for (size_t i = 40; i < size; ++i) packet[i] = static_cast<char>(id * 3 + i);
  return packet;
}

// The egress: opens with the client's uplink keys, seals its answers with the
// downlink keys, on its own thread.
class FakeEgress {
 public:
  explicit FakeEgress(const TransformParams& client_keys) {
    SetKeys(client_keys);
  }

  void SetKeys(const TransformParams& client_keys) {
    const TransformParams mirror = MirrorTransformParams(client_keys);
    auto sealer = IpSecEncryptor::Create(kDownlinkSpi, mirror);
    auto opener = IpSecDecryptor::Create(mirror);
    CHECK_OK(sealer.status());
    CHECK_OK(opener.status());
    absl::MutexLock lock(&mutex_);
    sealer_ = *std::move(sealer);
    opener_ = *std::move(opener);
  }

  // Serves every network pipe the data path creates.
  void Serve(FakeIpSecVpnService& service) {
    service.set_pipe_hook(
        [this](const std::shared_ptr<InMemoryPacketPipe>& pipe) {
          std::weak_ptr<InMemoryPacketPipe> weak_pipe = pipe;
          pipe->SetWriteHook(
              [this, weak_pipe](
                  const std::vector<InMemoryPacketPipe::Written>& datagrams) {
                looper_.Post([this, weak_pipe, datagrams]() {
                  Answer(weak_pipe, datagrams);
                });
              });
        });
  }

  int opened() const {
    absl::MutexLock lock(&mutex_);
    return opened_;
  }

  void Stop() {
    looper_.Stop();
    looper_.Join();
  }

 private:
  void Answer(const std::weak_ptr<InMemoryPacketPipe>& weak_pipe,
              const std::vector<InMemoryPacketPipe::Written>& datagrams) {
    std::vector<std::string> answers;
    {
      absl::MutexLock lock(&mutex_);
      for (const auto& datagram : datagrams) {
        IpSecPacket opened;
        IPProtocol protocol;
        CHECK_OK(opener_->Decrypt(datagram.bytes, &opened, &protocol));
        ++opened_;
        IpSecPacket sealed;
        CHECK_OK(sealer_->Encrypt(
            SwapAddresses(std::string(opened.plaintext())), protocol, &sealed));
        answers.emplace_back(sealed.datagram());
      }
    }
    if (auto pipe = weak_pipe.lock()) pipe->DeliverBytes(answers);
  }

  mutable absl::Mutex mutex_;
  std::unique_ptr<IpSecEncryptor> sealer_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<IpSecDecryptor> opener_ ABSL_GUARDED_BY(mutex_);
  int opened_ ABSL_GUARDED_BY(mutex_) = 0;
  utils::LooperThread looper_{"Egress"};
};

class IpSecDatapathEndToEndTest : public ::testing::Test {
 protected:
  IpSecDatapathEndToEndTest() : timer_manager_(&timer_) {
    egress_.Serve(service_);
  }
  ~IpSecDatapathEndToEndTest() override { egress_.Stop(); }

  // Sends |packets| from the device, a batch of |batch| at a time, and checks
  // that each answer arrives.
  void Exchange(const std::vector<std::string>& packets, size_t batch) {
    InMemoryPacketPipe& tunnel = service_.tunnel();
    const size_t before = tunnel.written().size();
    for (size_t i = 0; i < packets.size(); i += batch) {
      std::vector<std::string> slice(
          packets.begin() + i,
          packets.begin() + std::min(packets.size(), i + batch));
      ASSERT_EQ(tunnel.DeliverBytes(slice), true);
    }
    ASSERT_TRUE(tunnel.WaitForWritten(before + packets.size(), kWait));
    std::multiset<std::string> expected;
    for (const std::string& packet : packets)
      expected.insert(SwapAddresses(packet));
    std::multiset<std::string> received;
    const auto written = tunnel.written();
    for (size_t i = before; i < written.size(); ++i) {
      received.insert(written[i].bytes);
      EXPECT_EQ(written[i].protocol,
                (static_cast<uint8_t>(written[i].bytes[0]) >> 4) == 4
                    ? IPProtocol::kIPv4
                    : IPProtocol::kIPv6);
    }
    EXPECT_EQ(received, expected);
  }

  fakes::ManualTimer timer_;
  TimerManager timer_manager_;
  RecordingSession session_;
  FakeIpSecVpnService service_;
  FakeEgress egress_{TestTransformParams()};
  utils::LooperThread looper_{"Session Looper 1"};
};

TEST_F(IpSecDatapathEndToEndTest,
       PacketsCrossBothWaysAndTheDatapathIsEstablishedOnce) {
  std::unique_ptr<DatapathInterface> datapath =
      service_.BuildDatapath(TundraConfig(), &looper_, &timer_manager_);
  datapath->RegisterNotificationHandler(&session_);
  ASSERT_EQ(datapath->Start(AddEgressResponse(), TestTransformParams()),
            absl::OkStatus());
  absl::StatusOr<Endpoint> endpoint = GetEndpointFromHostPort("[::1]:4500");
  ASSERT_TRUE(endpoint.ok());
  NetworkInfo network;
  network.set_network_type(WIFI);
  ASSERT_EQ(datapath->SwitchNetwork(kUplinkSpi, *endpoint, network, 0),
            absl::OkStatus());

  std::vector<std::string> packets;
  for (int i = 0; i < 60; ++i) {
    packets.push_back(i % 2 == 0 ? IPv4Packet(i, 20 + 23 * i)
                                 : IPv6Packet(i, 40 + 22 * i));
  }
  packets.push_back(IPv4Packet(99, 1390));
  Exchange(packets, 7);
  Exchange(packets, 1);
  ASSERT_TRUE(session_.WaitForEvents(1, kWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
  EXPECT_TRUE(session_.all_on_looper(&looper_));

  DatapathDebugInfo info;
  datapath->GetDebugInfo(&info);
  EXPECT_EQ(info.decryption_errors(), 0);
  EXPECT_EQ(info.uplink_packets_dropped() + info.downlink_packets_dropped(), 0);
  EXPECT_EQ(info.uplink_packets_read(), 9 + 61);  // batches

  // A rekey on both ends: traffic goes on over a new forwarder, which reports
  // itself once more.
  TransformParams rekeyed;
  rekeyed.mutable_ipsec()->set_uplink_key(std::string(32, '\x11'));
  rekeyed.mutable_ipsec()->set_uplink_salt("\x01\x02\x03\x04");
  rekeyed.mutable_ipsec()->set_downlink_key(std::string(32, '\x22'));
  rekeyed.mutable_ipsec()->set_downlink_salt("\x05\x06\x07\x08");
  egress_.SetKeys(rekeyed);
  ASSERT_EQ(datapath->SetKeyMaterials(rekeyed), absl::OkStatus());
  Exchange(packets, 16);
  ASSERT_TRUE(session_.WaitForEvents(2, kWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established", "Established"));
  EXPECT_EQ(egress_.opened(), 3 * static_cast<int>(packets.size()));

  // As the engine ends a session: join its looper, then stop the data path.
  looper_.Stop();
  looper_.Join();
  datapath->Stop();
  EXPECT_FALSE(service_.tunnel().reading());
}

}  // namespace
}  // namespace privacy::tundra::datapath::ipsec
