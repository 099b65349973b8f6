#ifndef TESTING_FAKE_SERVICE_EGRESS_SERVER_H_
#define TESTING_FAKE_SERVICE_EGRESS_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::fakes {

// The data plane of the fake service: a UDP socket on 127.0.0.1 that speaks
// the client's ESP. Each add-egress exchange installs a key set (AddKeys);
// every datagram is opened with the newest key set of its SPI that opens it,
// and the IP packet inside is answered as AnswerTunnelPacket says (ICMP echo,
// UDP echo, a web host on TCP port 80), sealed with the same exchange's keys
// and the client's downlink SPI, back to the sender. Datagrams that no key set
// opens, and packets without an answer, are counted and dropped.
//
// The failure hooks make the egress silent (it reads and drops everything)
// or move it to another port (the old one is closed, so the client's
// datagrams to it meet a closed port).
//
// Gateway mode puts a real IP network behind the egress instead of the
// answers: the packets it opens go to a TUN device (of the network namespace
// it runs in), and the packets that come back out of that device are sealed
// with the keys of the latest datagram it opened and sent to that datagram's
// sender. Routes and addresses of the device are its user's business. The
// failure hooks are for the echo mode only.
//
// Thread-safe; one thread of its own reads the socket (and, in gateway mode,
// one more the TUN device).
class EgressServer {
 public:
  // What has happened to datagrams so far.
  struct Counters {
    uint64_t received = 0;  // every datagram read from the socket
    uint64_t dropped = 0;   // read while silent
    uint64_t unopened = 0;  // no key set opened it
    uint64_t opened = 0;
    uint64_t answered = 0;  // a sealed answer was sent back
  };

  // Key sets kept per SPI: a rekey keeps the uplink SPI, and datagrams sealed
  // with the keys it replaces may still be on their way.
  static constexpr size_t kKeySetsKept = 4;

  // Binds 127.0.0.1:`port` (0 lets the system choose).
  static absl::StatusOr<std::unique_ptr<EgressServer>> Start(uint16_t port = 0);
  // Binds `address` (an IPv4 address of this host) at `port`; with a
  // `gateway_interface` name, creates that TUN device and runs in gateway
  // mode (needs CAP_NET_ADMIN).
  static absl::StatusOr<std::unique_ptr<EgressServer>> Start(
      uint16_t port, const std::string& address,
      const std::string& gateway_interface);
  ~EgressServer();
  EgressServer(const EgressServer&) = delete;
  EgressServer& operator=(const EgressServer&) = delete;

  uint16_t port() const;
  // "<address>:<port>", as the add-egress answer names it.
  std::string address() const;
  // The gateway's TUN device, or "" in the echo mode.
  const std::string& gateway_interface() const { return gateway_interface_; }

  // Installs the keys of one exchange: `client_params` are the IPsec
  // parameters as the client derives them (the egress opens with their uplink
  // key and salt and seals with their downlink ones and downlink SPI), and
  // `uplink_spi` is the SPI the client's datagrams carry. Returns the key
  // set's generation: 1 for the first, then one more for each. InvalidArgument
  // when the parameters are not usable ESP keys.
  absl::StatusOr<int> AddKeys(uint32_t uplink_spi,
                              const TransformParams& client_params);

  // While silent, datagrams are read and dropped without an answer.
  void SetSilent(bool silent);
  // Moves to a new port the system chooses and returns it once the old port
  // is closed.
  absl::StatusOr<uint16_t> Move();

  Counters counters() const;
  // The generation of the key set that opened the latest datagram; 0 before
  // any.
  int last_opening_generation() const;
  // Block until `count` datagrams were read, `count` were dropped while
  // silent, or `count` answers have gone out; false when `limit` of real time
  // passed first (a safety net, never a timing check).
  bool WaitForReceived(uint64_t count,
                       absl::Duration limit = absl::Seconds(30)) const;
  bool WaitForDropped(uint64_t count,
                      absl::Duration limit = absl::Seconds(30)) const;
  bool WaitForAnswered(uint64_t count,
                       absl::Duration limit = absl::Seconds(30)) const;

 private:
  struct KeySet;

  EgressServer() = default;
  // Blocks until `counter` of the counters reaches `count`; false after
  // `limit`.
  bool WaitForCounter(uint64_t Counters::*counter, uint64_t count,
                      absl::Duration limit) const;
  void Run();
  // Gateway mode: datagrams in batches to the TUN device, and the device's
  // packets back to the client.
  void RunGatewayUplink();
  void RunGatewayDownlink();
  void Handle(int fd, const char* bytes, size_t size, const void* from,
              unsigned from_length);

  std::string bind_address_ = "127.0.0.1";
  std::string gateway_interface_;
  int tun_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::thread downlink_thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int fd_ = -1;                   // guarded by mu_
  uint16_t port_ = 0;             // guarded by mu_
  std::vector<int> retired_fds_;  // guarded by mu_; closed by the thread
  bool stopping_ = false;         // guarded by mu_
  bool silent_ = false;           // guarded by mu_
  // Newest first.
  std::deque<std::shared_ptr<KeySet>> key_sets_;  // guarded by mu_
  int generations_ = 0;                           // guarded by mu_
  int last_opening_generation_ = 0;               // guarded by mu_
  Counters counters_;                             // guarded by mu_
  // Gateway mode: where and with which keys the device's packets go.
  std::shared_ptr<KeySet> downlink_key_set_;  // guarded by mu_
  std::vector<char> client_address_;          // guarded by mu_
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_FAKE_SERVICE_EGRESS_SERVER_H_
