// The TUN flow's offloads against the kernel: two namespaces, each with a TUN
// device of its own, joined by a relay that reads one device's packets and
// writes them to the other. The kernel makes the super-packets that the flow
// cuts (real sockets sending through the device), and the kernel checks what
// the flow writes, coalesced or not: connections complete with the right
// bytes, and no checksum error is counted. Skipped where the machine offers no
// network namespaces or no /dev/net/tun (not root, say).

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "platform/network_extension/namespace_thread.h"
#include "platform/network_extension/tun_interface.h"
#include "platform/network_extension/tun_packet_flow.h"
#include "platform/network_extension/virtio_net_header.h"
#include "testing/file_contents.h"

namespace platform {
namespace {

using ::platform::testing::NamespaceThread;

constexpr int kMtu = 1280;
// A safety net against a hung test, never a timing assertion.
constexpr int kSafetyNetSeconds = 30;

// One side: a namespace with a TUN device, its address and the other side's.
struct Side {
  std::unique_ptr<NamespaceThread> space = std::make_unique<NamespaceThread>();
  std::shared_ptr<TunPacketFlow> flow;
  std::string address4;
  std::string address6;
};

// A named counter of /proc/net/snmp ("Tcp", "InCsumErrors"), read in the
// calling thread's namespace; -1 when missing.
int64_t SnmpCounter(const std::string& group, const std::string& name) {
  std::vector<std::string> lines =
      absl::StrSplit(vt_testing::ReadFile("/proc/thread-self/net/snmp"), '\n');
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!absl::StartsWith(lines[i], group + ":")) continue;
    std::vector<std::string> names =
        absl::StrSplit(lines[i], ' ', absl::SkipEmpty());
    std::vector<std::string> values =
        absl::StrSplit(lines[i + 1], ' ', absl::SkipEmpty());
    for (size_t k = 1; k < names.size() && k < values.size(); ++k) {
      if (names[k] == name) return std::stoll(values[k]);
    }
  }
  return -1;
}

// Packets the device `name` handed to the kernel (received) and took from it
// (transmitted), from /proc/net/dev in the calling thread's namespace.
struct DeviceCounts {
  int64_t received = -1;
  int64_t transmitted = -1;
};
DeviceCounts CountsOf(const std::string& name) {
  DeviceCounts counts;
  for (absl::string_view line : absl::StrSplit(
           vt_testing::ReadFile("/proc/thread-self/net/dev"), '\n')) {
    const size_t colon = line.find(':');
    if (colon == absl::string_view::npos) continue;
    absl::string_view device = line.substr(0, colon);
    while (!device.empty() && device.front() == ' ') device.remove_prefix(1);
    if (device != name) continue;
    std::vector<std::string> fields =
        absl::StrSplit(line.substr(colon + 1), ' ', absl::SkipEmpty());
    // bytes packets errs drop fifo frame compressed multicast | bytes packets
    if (fields.size() >= 10) {
      counts.received = std::stoll(fields[1]);
      counts.transmitted = std::stoll(fields[9]);
    }
  }
  return counts;
}

// Whether an IPv6 address of the calling thread's namespace is still
// tentative (flags field of /proc/net/if_inet6).
bool SomeIPv6AddressIsTentative() {
  for (absl::string_view line :
       absl::StrSplit(vt_testing::ReadFile("/proc/thread-self/net/if_inet6"),
                      '\n', absl::SkipEmpty())) {
    std::vector<std::string> fields =
        absl::StrSplit(line, ' ', absl::SkipEmpty());
    if (fields.size() >= 5 && (std::stoul(fields[4], nullptr, 16) & 0x40) != 0)
      return true;
  }
  return false;
}

// Opens the side's TUN device and gives it its addresses (IPv4 /24 and IPv6
// /64) and the tunnel MTU. False where the machine refuses it.
bool MakeSide(Side& side, const std::string& name, int host) {
  if (!side.space->ok()) return false;
  side.address4 = absl::StrCat("10.99.0.", host);
  side.address6 = absl::StrCat("fd00:99::", host);
  return side.space->Run([&] {
    absl::StatusOr<std::shared_ptr<TunPacketFlow>> flow =
        TunPacketFlow::Open(name);
    if (!flow.ok()) return false;
    side.flow = *flow;
    // A new IPv6 address stays tentative until the kernel's work queue gets
    // to it, even without duplicate-address detection (a TUN device has no
    // neighbours): its notice says when sockets may use it.
    const int notices =
        socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV6_IFADDR;
    EXPECT_EQ(
        bind(notices, reinterpret_cast<sockaddr*>(&groups), sizeof(groups)), 0);
    TunnelNetworkSettings settings;
    IPv4Settings four;
    four.addresses = {side.address4};
    four.subnet_masks = {"255.255.255.0"};
    settings.ipv4_settings = four;
    IPv6Settings six;
    six.addresses = {side.address6};
    six.network_prefix_lengths = {64};
    settings.ipv6_settings = six;
    settings.mtu = kMtu;
    const absl::Status applied =
        ApplyTunnelSettingsToTunInterface(name, nullptr, &settings, "");
    EXPECT_TRUE(applied.ok()) << applied;
    while (applied.ok() && SomeIPv6AddressIsTentative()) {
      pollfd ready{notices, POLLIN, 0};
      if (poll(&ready, 1, kSafetyNetSeconds * 1000) != 1) {
        ADD_FAILURE() << "an IPv6 address stays tentative";
        break;
      }
      char drained[8192];
      (void)!recv(notices, drained, sizeof(drained), 0);
    }
    close(notices);
    return applied.ok();
  });
}

// Moves what one device sends to the other, batch by batch, optionally
// swapping neighbouring packets so that segments arrive out of order.
class Relay {
 public:
  Relay(std::shared_ptr<TunPacketFlow> a, std::shared_ptr<TunPacketFlow> b,
        bool reorder)
      : state_(std::make_shared<State>()) {
    state_->reorder = reorder;
    Pump(state_, a, b, &state_->a_to_b);
    Pump(state_, b, a, &state_->b_to_a);
  }
  ~Relay() { state_->stopped = true; }

  int64_t a_to_b() const { return state_->a_to_b.load(); }
  int64_t b_to_a() const { return state_->b_to_a.load(); }

  // Runs `read` with no batch between its write and its count, and gives the
  // count of packets moved from a to b then: a device's counters read in
  // `read` agree with it, even while late packets still cross.
  int64_t AToBWhile(absl::FunctionRef<void()> read) const {
    base::MutexLock lock(state_->moving);
    read();
    return state_->a_to_b.load();
  }

 private:
  struct State {
    bool reorder = false;
    std::atomic<bool> stopped{false};
    // Held from a batch's write to its count.
    base::Mutex moving;
    std::atomic<int64_t> a_to_b{0};
    std::atomic<int64_t> b_to_a{0};
  };

  // The flows hold the pending reads: weak references, or they would keep
  // each other alive.
  static void Pump(std::shared_ptr<State> state,
                   std::weak_ptr<TunPacketFlow> from,
                   std::weak_ptr<TunPacketFlow> to,
                   std::atomic<int64_t>* count) {
    std::shared_ptr<TunPacketFlow> source = from.lock();
    if (source == nullptr) return;
    source->ReadPacketObjects(
        [state, from, to, count](std::vector<Packet> packets) {
          if (state->stopped) return;
          if (state->reorder) {
            for (size_t i = 0; i + 1 < packets.size(); i += 2)
              std::swap(packets[i], packets[i + 1]);
          }
          {
            base::MutexLock lock(state->moving);
            if (std::shared_ptr<TunPacketFlow> sink = to.lock())
              sink->WritePacketObjects(packets);
            count->fetch_add(static_cast<int64_t>(packets.size()));
          }
          Pump(state, from, to, count);
        });
  }

  std::shared_ptr<State> state_;
};

std::string PseudoRandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void SetSafetyNet(int fd) {
  timeval limit{kSafetyNetSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// A socket address for `text` (IPv4 or IPv6) and `port`.
sockaddr_storage Address(int family, const std::string& text, uint16_t port,
                         socklen_t* length) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, text.c_str(), &in->sin_addr);
    *length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
    *length = sizeof(sockaddr_in6);
  }
  return storage;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReceiveAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream, or the safety net
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// Two namespaces with a TUN device each (10.99.0.1 and fd00:99::1 in the
// first, .2 and ::2 in the second) and the relay between them.
class TunOffloadKernelTest : public ::testing::Test {
 protected:
  // False (the test skips) where the machine refuses namespaces or TUN
  // devices.
  bool SetUpSides(bool reorder = false) {
    if (!MakeSide(a_, "vtoffa", 1) || !MakeSide(b_, "vtoffb", 2)) return false;
    relay_ = std::make_unique<Relay>(a_.flow, b_.flow, reorder);
    return true;
  }

  void TearDown() override {
    relay_.reset();
    // The devices go with their namespaces' threads, after the flows.
    a_.flow.reset();
    b_.flow.reset();
  }

  Side a_;
  Side b_;
  std::unique_ptr<Relay> relay_;
};

struct TcpCase {
  const char* name;
  int family;
  size_t bytes;  // each way, per connection
  int connections;
  std::string ip_options;  // on the connecting sockets (IPv4)
  bool reorder;
  // Whether writes join segments; the kernel's own receive side joins no
  // segments with IP options or out of order either.
  bool joined;
};

// A listening socket of `family` on `address`:7000, made in `space`.
int Listen(NamespaceThread& space, int family, const std::string& address) {
  return space.Run([&] {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length;
    sockaddr_storage where = Address(family, address, 7000, &length);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), length), 0)
        << strerror(errno);
    EXPECT_EQ(listen(fd, 8), 0);
    SetSafetyNet(fd);
    return fd;
  });
}

// Echoes every byte of `connections` accepted connections back, each until
// its peer ends it.
void Echo(int listener, int connections) {
  std::vector<std::thread> echoes;
  for (int k = 0; k < connections; ++k) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;  // the safety net
    SetSafetyNet(fd);
    echoes.emplace_back([fd] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !SendAll(fd, std::string(buffer, static_cast<size_t>(n))))
          break;
      }
      shutdown(fd, SHUT_WR);
      close(fd);
    });
  }
  for (std::thread& echo : echoes) echo.join();
}

// Sends `bytes` over a connected socket while reading what comes back, until
// the other end closes; returns what came back.
std::string SendAndReadBack(int fd, const std::string& bytes) {
  std::thread sender([&] {
    EXPECT_TRUE(SendAll(fd, bytes));
    shutdown(fd, SHUT_WR);
  });
  std::string echoed = ReceiveAll(fd);
  sender.join();
  return echoed;
}

TEST_F(TunOffloadKernelTest, TcpConnectionsCarryTheirBytesBothWays) {
  const TcpCase cases[] = {
      // Not a multiple of the segment size: the last segment is short, and
      // the closing FIN rides on it.
      {"IPv4", AF_INET, 3'000'007, 1, "", false, true},
      {"IPv6", AF_INET6, 3'000'007, 1, "", false, true},
      // No-operation options pad the IPv4 header of every packet.
      {"IPv4 options", AF_INET, 1'000'003, 1,
       std::string("\x01\x01\x01\x00", 4), false, false},
      {"mixed flows", AF_INET, 1'000'003, 3, "", false, true},
      {"out of order", AF_INET6, 1'000'003, 1, "", true, false},
  };
  for (const TcpCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    a_ = Side();
    b_ = Side();
    if (!SetUpSides(c.reorder))
      GTEST_SKIP() << "no TUN devices in private network namespaces here";
    ASSERT_NE(a_.flow->offloads() & kTunOffloadTcp4, 0u)
        << "the kernel offers no TCP segmentation on TUN devices";

    const std::string& server_address =
        c.family == AF_INET ? b_.address4 : b_.address6;
    const int listener = Listen(*b_.space, c.family, server_address);
    std::thread server([&] { Echo(listener, c.connections); });
    std::vector<std::string> sent(c.connections);
    std::vector<std::string> echoed(c.connections);
    std::vector<std::thread> clients;
    for (int k = 0; k < c.connections; ++k) {
      sent[k] = PseudoRandomBytes(c.bytes, static_cast<unsigned>(k + 1));
      const int fd = a_.space->Run([&] {
        const int socket_fd = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!c.ip_options.empty()) {
          EXPECT_EQ(setsockopt(socket_fd, IPPROTO_IP, IP_OPTIONS,
                               c.ip_options.data(), c.ip_options.size()),
                    0)
              << strerror(errno);
        }
        return socket_fd;
      });
      SetSafetyNet(fd);
      socklen_t length;
      sockaddr_storage address =
          Address(c.family, server_address, 7000, &length);
      EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0)
          << strerror(errno);
      clients.emplace_back([fd, &sent, &echoed, k] {
        echoed[k] = SendAndReadBack(fd, sent[k]);
        close(fd);
      });
    }
    for (std::thread& client : clients) client.join();
    server.join();
    close(listener);

    for (int k = 0; k < c.connections; ++k) {
      EXPECT_EQ(echoed[k].size(), sent[k].size()) << "connection " << k;
      EXPECT_TRUE(echoed[k] == sent[k]) << "connection " << k;
    }
    // The kernel took every packet the flow wrote: none with a bad checksum.
    for (Side* side : {&a_, &b_}) {
      EXPECT_EQ(
          side->space->Run([] { return SnmpCounter("Tcp", "InCsumErrors"); }),
          0);
    }
    // The kernel handed over super-packets, and took coalesced ones.
    const DeviceCounts sender_device =
        a_.space->Run([] { return CountsOf("vtoffa"); });
    DeviceCounts receiver_device;
    const int64_t a_to_b = relay_->AToBWhile([&] {
      receiver_device = b_.space->Run([] { return CountsOf("vtoffb"); });
    });
    EXPECT_LT(sender_device.transmitted, a_to_b);
    if (c.joined) {
      EXPECT_LT(receiver_device.received, a_to_b);
    } else {
      EXPECT_EQ(receiver_device.received, a_to_b);
    }
  }
}

TEST_F(TunOffloadKernelTest, UdpSuperPacketsReachTheSocketAsDatagrams) {
  if (!SetUpSides())
    GTEST_SKIP() << "no TUN devices in private network namespaces here";
  const bool segmentation = (a_.flow->offloads() & kTunOffloadUdp4) != 0;
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    const std::string& to = family == AF_INET ? b_.address4 : b_.address6;
    const int receiver = b_.space->Run([&] {
      const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      socklen_t length;
      sockaddr_storage address = Address(family, to, 7001, &length);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0)
          << strerror(errno);
      SetSafetyNet(fd);
      return fd;
    });
    const int sender = a_.space->Run(
        [&] { return socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    socklen_t length;
    sockaddr_storage address = Address(family, to, 7001, &length);
    ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), length),
              0);

    // One datagram on its own (its checksum left to the device), then one
    // message the kernel sends as a super-packet of 1000-byte datagrams, the
    // last shorter.
    std::vector<std::string> expected = {PseudoRandomBytes(777, 7)};
    ASSERT_EQ(send(sender, expected[0].data(), expected[0].size(), 0), 777);
    if (segmentation) {
      const int segment = 1000;
      ASSERT_EQ(
          setsockopt(sender, SOL_UDP, UDP_SEGMENT, &segment, sizeof(segment)),
          0);
      const std::string message = PseudoRandomBytes(10'500, 8);
      ASSERT_EQ(send(sender, message.data(), message.size(), 0), 10'500);
      for (size_t offset = 0; offset < message.size(); offset += 1000)
        expected.push_back(message.substr(offset, 1000));
    }
    for (const std::string& datagram : expected) {
      char buffer[2048];
      const ssize_t n = recv(receiver, buffer, sizeof(buffer), 0);
      ASSERT_EQ(n, static_cast<ssize_t>(datagram.size()));
      EXPECT_TRUE(std::string(buffer, static_cast<size_t>(n)) == datagram);
    }
    close(sender);
    close(receiver);
  }
  EXPECT_EQ(b_.space->Run([] { return SnmpCounter("Udp", "InCsumErrors"); }),
            0);
  if (!segmentation)
    GTEST_SKIP() << "datagrams checked; this kernel has no UDP segmentation "
                    "on TUN devices";
  EXPECT_LT(a_.space->Run([] { return CountsOf("vtoffa"); }).transmitted,
            relay_->a_to_b());
}

}  // namespace
}  // namespace platform
