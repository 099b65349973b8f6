#include "testing/fake_service/egress_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "testing/fake_service/ip_packets.h"

namespace privacy::tundra::fakes {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::IpSecPacket;
using datapath::ipsec::testing::TestTransformParams;

constexpr uint32_t kUplinkSpi = 0x0a0b0c0d;
constexpr uint32_t kDownlinkSpi = 0x00d0d0d0;
// A safety net against a hung test, never a timing check.
constexpr int kWaitMs = 30000;

TransformParams ClientKeys(char flavour) {
  TransformParams params = TestTransformParams();
  IpSecTransformParams* ipsec = params.mutable_ipsec();
  ipsec->set_downlink_spi(kDownlinkSpi);
  if (flavour != 0) {
    ipsec->set_uplink_key(std::string(32, flavour));
    ipsec->set_downlink_key(std::string(32, flavour + 1));
  }
  return params;
}

uint32_t SpiOf(const std::string& datagram) {
  const auto* b = reinterpret_cast<const uint8_t*>(datagram.data());
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The client's end: a UDP socket connected to the egress, sealing and opening
// with the client's keys.
class EspClient {
 public:
  EspClient(uint16_t port, const TransformParams& keys)
      : sealer_(*IpSecEncryptor::Create(kUplinkSpi, keys)),
        opener_(*IpSecDecryptor::Create(keys)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~EspClient() { close(fd_); }

  void SendRaw(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }
  void Send(const std::string& packet) {
    IpSecPacket sealed;
    ASSERT_TRUE(sealer_->Encrypt(packet, IPProtocol::kUnknown, &sealed).ok());
    SendRaw(std::string(sealed.datagram()));
  }
  // The next datagram, or nothing when the socket reports an error (a closed
  // port) or nothing came.
  std::optional<std::string> ReceiveRaw() {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, kWaitMs) != 1) return std::nullopt;
    char buffer[2048];
    const ssize_t size = recv(fd_, buffer, sizeof(buffer), 0);
    if (size < 0) {
      last_errno_ = errno;
      return std::nullopt;
    }
    return std::string(buffer, static_cast<size_t>(size));
  }
  // The packet inside the next datagram.
  std::optional<std::string> Receive() {
    std::optional<std::string> datagram = ReceiveRaw();
    if (!datagram.has_value()) return std::nullopt;
    last_spi_ = SpiOf(*datagram);
    IpSecPacket opened;
    IPProtocol protocol;
    if (!opener_->Decrypt(*datagram, &opened, &protocol).ok()) {
      return std::nullopt;
    }
    return std::string(opened.plaintext());
  }
  uint32_t last_spi() const { return last_spi_; }
  int last_errno() const { return last_errno_; }

 private:
  std::unique_ptr<IpSecEncryptor> sealer_;
  std::unique_ptr<IpSecDecryptor> opener_;
  int fd_ = -1;
  uint32_t last_spi_ = 0;
  int last_errno_ = 0;
};

std::string Ping(uint16_t sequence) {
  return MakeIcmpEchoRequest("10.2.0.7", "192.0.2.7", 99, sequence, "abc");
}

class EgressServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto egress = EgressServer::Start();
    ASSERT_TRUE(egress.ok()) << egress.status();
    egress_ = *std::move(egress);
  }

  std::unique_ptr<EgressServer> egress_;
};

TEST_F(EgressServerTest, AnswersAnEchoSealedForTheClient) {
  ASSERT_EQ(*egress_->AddKeys(kUplinkSpi, ClientKeys(0)), 1);
  EspClient client(egress_->port(), ClientKeys(0));
  client.Send(Ping(1));
  std::optional<std::string> answer = client.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(client.last_spi(), kDownlinkSpi);
  std::optional<IcmpEcho> reply = ParseIcmpEcho(*answer);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->is_reply);
  EXPECT_EQ(reply->sequence, 1);
  EXPECT_EQ(egress_->last_opening_generation(), 1);
  EXPECT_EQ(egress_->counters().opened, 1u);
  EXPECT_EQ(egress_->counters().answered, 1u);
}

TEST_F(EgressServerTest, DatagramsItCannotOpenAreCountedAndNotAnswered) {
  ASSERT_TRUE(egress_->AddKeys(kUplinkSpi, ClientKeys(0)).ok());
  EspClient client(egress_->port(), ClientKeys(0));
  EspClient stranger(egress_->port(), ClientKeys('k'));  // same SPI, other keys
  stranger.Send(Ping(1));
  client.SendRaw("not ESP");
  client.SendRaw(std::string(64, '\0'));  // SPI 0: no key set
  // Unanswerable inside: an ICMP echo reply.
  client.Send(*AnswerTunnelPacket(Ping(2)));
  client.Send(Ping(3));

  // Datagrams from one socket arrive in order, so the one answer is the last
  // ping's.
  std::optional<std::string> answer = client.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(ParseIcmpEcho(*answer)->sequence, 3);
  const EgressServer::Counters counters = egress_->counters();
  EXPECT_EQ(counters.received, 5u);
  EXPECT_EQ(counters.unopened, 3u);
  EXPECT_EQ(counters.opened, 2u);
  EXPECT_EQ(counters.answered, 1u);
}

TEST_F(EgressServerTest, RekeyedKeysWorkBesideTheKeysTheyReplace) {
  ASSERT_EQ(*egress_->AddKeys(kUplinkSpi, ClientKeys(0)), 1);
  ASSERT_EQ(*egress_->AddKeys(kUplinkSpi, ClientKeys('n')), 2);
  EspClient rekeyed(egress_->port(), ClientKeys('n'));
  rekeyed.Send(Ping(1));
  ASSERT_TRUE(rekeyed.Receive().has_value());
  EXPECT_EQ(egress_->last_opening_generation(), 2);

  EspClient late(egress_->port(), ClientKeys(0));
  late.Send(Ping(2));
  ASSERT_TRUE(late.Receive().has_value());
  EXPECT_EQ(egress_->last_opening_generation(), 1);
}

TEST_F(EgressServerTest, OnlyTheNewestKeySetsOfASpiAreKept) {
  for (char flavour = 'a';
       flavour < 'a' + static_cast<int>(EgressServer::kKeySetsKept) + 1;
       ++flavour) {
    ASSERT_TRUE(egress_->AddKeys(kUplinkSpi, ClientKeys(flavour)).ok());
  }
  EspClient oldest(egress_->port(), ClientKeys('a'));
  EspClient newest(egress_->port(), ClientKeys('a' + 4));
  oldest.Send(Ping(1));
  newest.Send(Ping(2));
  ASSERT_TRUE(newest.Receive().has_value());
  EXPECT_EQ(egress_->counters().unopened, 1u);
}

TEST_F(EgressServerTest, SilentEgressDropsUntilItSpeaksAgain) {
  ASSERT_TRUE(egress_->AddKeys(kUplinkSpi, ClientKeys(0)).ok());
  EspClient client(egress_->port(), ClientKeys(0));
  egress_->SetSilent(true);
  client.Send(Ping(1));
  client.Send(Ping(2));
  ASSERT_TRUE(egress_->WaitForReceived(2));
  egress_->SetSilent(false);
  client.Send(Ping(3));
  std::optional<std::string> answer = client.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(ParseIcmpEcho(*answer)->sequence, 3);
  EXPECT_EQ(egress_->counters().dropped, 2u);
  EXPECT_EQ(egress_->counters().answered, 1u);
}

TEST_F(EgressServerTest, MovedEgressClosesItsOldPort) {
  ASSERT_TRUE(egress_->AddKeys(kUplinkSpi, ClientKeys(0)).ok());
  const uint16_t old_port = egress_->port();
  absl::StatusOr<uint16_t> new_port = egress_->Move();
  ASSERT_TRUE(new_port.ok()) << new_port.status();
  EXPECT_NE(*new_port, old_port);
  EXPECT_EQ(egress_->port(), *new_port);
  EXPECT_EQ(egress_->address(), "127.0.0.1:" + std::to_string(*new_port));

  // The old port is closed: the kernel refuses datagrams to it.
  EspClient left_behind(old_port, ClientKeys(0));
  left_behind.Send(Ping(1));
  EXPECT_FALSE(left_behind.ReceiveRaw().has_value());
  EXPECT_EQ(left_behind.last_errno(), ECONNREFUSED);

  EspClient follower(*new_port, ClientKeys(0));
  follower.Send(Ping(2));
  ASSERT_TRUE(follower.Receive().has_value());
}

TEST_F(EgressServerTest, UnusableKeysAreRefused) {
  TransformParams bridge;
  bridge.mutable_bridge()->set_uplink_key(std::string(32, 'b'));
  EXPECT_FALSE(egress_->AddKeys(kUplinkSpi, bridge).ok());
}

}  // namespace
}  // namespace privacy::tundra::fakes

namespace privacy::tundra::fakes {
namespace {

// Runs `body` on a thread of its own in a new network namespace with its
// loopback up: the gateway's device, addresses and routes stay there. The
// threads and children it starts inherit the namespace.
void InPrivateNetworkNamespace(const std::function<void()>& body) {
  std::thread thread([&] {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    body();
  });
  thread.join();
}

bool CanMakeTunDevices() {
  return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0 &&
         std::system("command -v ip >/dev/null 2>&1") == 0;
}

// A real IP host behind the gateway: the kernel of the namespace answers the
// client's ping through the TUN device, and the answer comes back sealed with
// the keys of the exchange that opened the request.
TEST(EgressGatewayTest, PacketsReachTheDeviceAndItsAnswersComeBackSealed) {
  if (!CanMakeTunDevices()) GTEST_SKIP() << "needs root and /dev/net/tun";
  InPrivateNetworkNamespace([] {
    auto egress = EgressServer::Start(0, "127.0.0.1", "egwtest0");
    ASSERT_TRUE(egress.ok()) << egress.status();
    EXPECT_EQ((*egress)->gateway_interface(), "egwtest0");
    ASSERT_EQ(std::system("ip addr add 198.20.0.1/32 dev egwtest0 && "
                          "ip link set egwtest0 up && "
                          "ip route add 10.2.0.7/32 dev egwtest0"),
              0);
    ASSERT_EQ(*(*egress)->AddKeys(kUplinkSpi, ClientKeys('k')), 1);
    EspClient client((*egress)->port(), ClientKeys('k'));
    // A datagram no key set opens goes nowhere.
    client.SendRaw("not esp");
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
      client.Send(MakeIcmpEchoRequest("10.2.0.7", "198.20.0.1", 7, sequence,
                                      "through the gateway"));
      // The namespace's kernel sends packets of its own through the device
      // too (IPv6 neighbour discovery as it comes up, say): they come back
      // sealed like the rest and are passed over.
      std::optional<IcmpEcho> reply;
      for (int i = 0; i < 20 && !reply.has_value(); ++i) {
        std::optional<std::string> answer = client.Receive();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(client.last_spi(), kDownlinkSpi);
        reply = ParseIcmpEcho(*answer);
      }
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->is_reply);
      EXPECT_EQ(reply->source, "198.20.0.1");
      EXPECT_EQ(reply->destination, "10.2.0.7");
      EXPECT_EQ(reply->sequence, sequence);
      EXPECT_EQ(reply->payload, "through the gateway");
    }
    // A batch is counted after its packets went to the device, so the answer
    // may come first.
    ASSERT_TRUE((*egress)->WaitForAnswered(3));
    EXPECT_EQ((*egress)->counters().unopened, 1u);
    EXPECT_EQ((*egress)->counters().opened, 3u);
    EXPECT_FALSE((*egress)->Move().ok());
  });
}

}  // namespace
}  // namespace privacy::tundra::fakes
