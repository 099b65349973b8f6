#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_EGRESS_PEER_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_EGRESS_PEER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/network_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::testing {

// An egress on 127.0.0.1 for tests: a real UDP socket that speaks ESP with the
// mirror of the client's keys. It opens every datagram with the client's
// uplink key and salt, records its SPI and sequence number by sender, and (by
// default) answers each IP packet with the same packet, source and destination
// swapped, sealed with the client's downlink key and salt. Datagrams it cannot
// open are recorded and not answered.
class FakeEgressPeer {
 public:
  static constexpr uint32_t kDownlinkSpi = 0x00de11a0;

  struct Datagram {
    uint16_t source_port = 0;  // the sending session's local port
    uint32_t spi = 0;
    uint32_t sequence_number = 0;
    size_t size = 0;
    bool opened = false;
    std::string packet;  // the opened IP packet
    IPProtocol protocol = IPProtocol::kUnknown;
  };

  // Serves the client that holds `client_keys`.
  explicit FakeEgressPeer(const TransformParams& client_keys);
  ~FakeEgressPeer();
  FakeEgressPeer(const FakeEgressPeer&) = delete;
  FakeEgressPeer& operator=(const FakeEgressPeer&) = delete;

  // Where the client sends: "127.0.0.1:<port>".
  Endpoint endpoint() const;
  platform::HostEndpoint host_endpoint() const;

  // Rekeys the egress's side.
  void SetKeys(const TransformParams& client_keys);
  // Whether opened packets are answered (on by default).
  void set_echo(bool echo) { echo_ = echo; }

  // Sends raw bytes to the sender of the last datagram.
  void SendToLastSender(const std::string& bytes);

  std::vector<Datagram> received() const;
  // Blocks (real time, only a safety net) until `count` datagrams arrived.
  bool WaitForReceived(size_t count,
                       absl::Duration limit = absl::Seconds(30)) const;

 private:
  using Peer = platform::testing::LoopbackUdpSocket::Peer;

  void Handle(std::string_view bytes, const Peer& from);

  std::atomic<bool> echo_{true};

  mutable base::Mutex mu_;
  mutable base::CondVar arrived_;
  std::unique_ptr<datapath::ipsec::IpSecEncryptor> sealer_ ABSL_GUARDED_BY(mu_);
  std::unique_ptr<datapath::ipsec::IpSecDecryptor> opener_ ABSL_GUARDED_BY(mu_);
  std::vector<Datagram> received_ ABSL_GUARDED_BY(mu_);
  Peer last_sender_ ABSL_GUARDED_BY(mu_);
  // Declared last: its thread ends before the members above go. No datagram
  // arrives before the constructor has set the keys, as nobody knows the port
  // yet.
  platform::testing::LoopbackUdpSocket socket_;
};

// The reply of the fake egress: `packet` with its IPv4 or IPv6 source and
// destination addresses swapped.
std::string SwapAddresses(std::string packet);

// IP packets of `size` bytes whose contents depend on `id`: an IPv4 one from
// 10.0.0.2 to 192.0.2.7, an IPv6 one from fd00::2 to 2001:db8::7.
std::string TestIPv4Packet(int id, size_t size);
std::string TestIPv6Packet(int id, size_t size);

}  // namespace privacy::tundra::testing

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_EGRESS_PEER_H_
