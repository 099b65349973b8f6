// The TUN-backed flow against the kernel, inside a private network namespace
// made by the test. Skipped where the machine offers no /dev/net/tun or no
// namespaces (no CAP_NET_ADMIN, say).

#include "platform/network_extension/tun_packet_flow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dispatch/semaphore.h"
#include "platform/network_extension/internet_checksum.h"
#include "platform/network_extension/test_ip_packets.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {
namespace {

constexpr absl::Duration kLimit = absl::Seconds(30);

// Whether a child process can make a network namespace with a TUN device in it.
bool TunAvailable() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(1);
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) _exit(1);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    _exit(ioctl(fd, TUNSETIFF, &request) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Exits the (death-test) child with a message when `ok` is false.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

void ConfigureInterface(const std::string& name, const char* address,
                        const char* mask) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, address, &in->sin_addr);
  Require(ioctl(fd, SIOCSIFADDR, &request) == 0, "SIOCSIFADDR");
  inet_pton(AF_INET, mask, &in->sin_addr);
  Require(ioctl(fd, SIOCSIFNETMASK, &request) == 0, "SIOCSIFNETMASK");
  Require(ioctl(fd, SIOCGIFFLAGS, &request) == 0, "SIOCGIFFLAGS");
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  Require(ioctl(fd, SIOCSIFFLAGS, &request) == 0, "SIOCSIFFLAGS");
  close(fd);
}

uint16_t Checksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(bytes[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An IPv4 UDP packet (no UDP checksum, which IPv4 allows).
std::string UdpPacket(const char* source, uint16_t source_port,
                      const char* destination, uint16_t destination_port,
                      const std::string& payload) {
  std::string packet(20 + 8 + payload.size(), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(packet.data());
  bytes[0] = 0x45;
  bytes[2] = static_cast<uint8_t>(packet.size() >> 8);
  bytes[3] = static_cast<uint8_t>(packet.size());
  bytes[8] = 64;
  bytes[9] = IPPROTO_UDP;
  inet_pton(AF_INET, source, bytes + 12);
  inet_pton(AF_INET, destination, bytes + 16);
  const uint16_t header_checksum = Checksum(bytes, 20);
  bytes[10] = static_cast<uint8_t>(header_checksum >> 8);
  bytes[11] = static_cast<uint8_t>(header_checksum);
  bytes[20] = static_cast<uint8_t>(source_port >> 8);
  bytes[21] = static_cast<uint8_t>(source_port);
  bytes[22] = static_cast<uint8_t>(destination_port >> 8);
  bytes[23] = static_cast<uint8_t>(destination_port);
  bytes[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
  bytes[25] = static_cast<uint8_t>(8 + payload.size());
  std::memcpy(bytes + 28, payload.data(), payload.size());
  return packet;
}

// Runs in a child process with a namespace of its own: the device's outbound
// datagram comes out of the flow as an IPv4 packet, and a packet written to the
// flow reaches a socket of the device.
void RoundTripThroughTheKernel() {
  Require(unshare(CLONE_NEWNET) == 0, "unshare");
  absl::StatusOr<std::shared_ptr<TunPacketFlow>> opened =
      TunPacketFlow::Open("vttest0");
  Require(opened.ok(), "open TUN");
  std::shared_ptr<TunPacketFlow> flow = *opened;
  Require(flow->interface_name() == "vttest0", "interface name");
  ConfigureInterface(flow->interface_name(), "10.99.0.1", "255.255.255.0");

  const int app = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "10.99.0.1", &local.sin_addr);
  Require(bind(app, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0,
          "bind");
  socklen_t length = sizeof(local);
  getsockname(app, reinterpret_cast<sockaddr*>(&local), &length);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(9999);
  inet_pton(AF_INET, "10.99.0.2", &peer.sin_addr);
  Require(sendto(app, "ping", 4, 0, reinterpret_cast<sockaddr*>(&peer),
                 sizeof(peer)) == 4,
          "sendto");

  // Other traffic the kernel sends on a new interface may come first: look for
  // ours.
  bool found = false;
  for (int batch = 0; batch < 20 && !found; ++batch) {
    Semaphore done;
    std::vector<Packet> packets;
    flow->ReadPacketObjects([&, done](std::vector<Packet> p) {
      packets = std::move(p);
      done.Signal();
    });
    Require(done.Wait(kLimit), "read completion");
    Require(!packets.empty(), "non-empty batch");
    for (const Packet& packet : packets) {
      const std::string_view bytes(
          reinterpret_cast<const char*>(packet.data().bytes()),
          packet.data().size());
      if (packet.protocol_family() == kProtocolFamilyIPv4 &&
          bytes.size() == 32 && bytes.substr(28) == "ping") {
        found = true;
      }
    }
  }
  Require(found, "outbound datagram read from the flow");

  const std::string reply =
      UdpPacket("10.99.0.2", 9999, "10.99.0.1", ntohs(local.sin_port), "pong");
  const Packet inbound(Data::Copy(reply), kProtocolFamilyIPv4);
  Require(flow->WritePacketObjects({&inbound, 1}), "write to the flow");
  pollfd pfd{app, POLLIN, 0};
  Require(poll(&pfd, 1, 30000) == 1, "reply arrives");
  char buffer[16];
  Require(recv(app, buffer, sizeof(buffer), 0) == 4 &&
              std::memcmp(buffer, "pong", 4) == 0,
          "reply contents");
  close(app);
  std::exit(0);
}

// Reads one batch from `flow`.
std::vector<Packet> ReadBatch(TunPacketFlow& flow) {
  Semaphore done;
  std::vector<Packet> packets;
  flow.ReadPacketObjects([&, done](std::vector<Packet> batch) {
    packets = std::move(batch);
    done.Signal();
  });
  EXPECT_TRUE(done.Wait(kLimit));
  return packets;
}

// A datagram socket keeps packet boundaries as a TUN device does, so the
// batching runs here without one: packets that overflow a batch's buffer open
// the next batch whole, and a batch's packets stay intact while the next one
// is read.
TEST(TunPacketFlowTest, BatchesLargePacketsWholeAcrossReads) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  const int send_buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  std::vector<std::string> sent;
  for (char fill = 'a'; fill < 'f'; ++fill) {
    std::string packet(60000, fill);
    packet[0] = 0x45;  // IPv4
    ASSERT_EQ(send(fds[1], packet.data(), packet.size(), MSG_DONTWAIT),
              static_cast<ssize_t>(packet.size()))
        << std::strerror(errno);
    sent.push_back(std::move(packet));
  }
  std::shared_ptr<TunPacketFlow> flow = TunPacketFlow::Adopt(fds[0], "pair");

  const std::vector<Packet> first = ReadBatch(*flow);
  const std::vector<Packet> second = ReadBatch(*flow);
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 1u);
  std::vector<Packet> all = first;
  all.insert(all.end(), second.begin(), second.end());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(all[i].protocol_family(), kProtocolFamilyIPv4);
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(all[i].data().bytes()),
                         all[i].data().size()),
        sent[i])
        << "packet " << i;
  }
  flow.reset();
  close(fds[1]);
}

absl::string_view View(const Packet& packet) { return packet.data().view(); }

// The same over a device with offloads: what is read comes with a virtio-net
// header, and a super-packet becomes its segments, also when they overflow a
// batch; what is written goes with a header, a run of segments as one
// super-packet.
TEST(TunPacketFlowTest, CutsOffloadedReadsAcrossBatchesAndJoinsWrites) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  const int send_buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
  auto send_with_header = [&](const VirtioNetHeader& header,
                              const std::string& packet) {
    std::string message(kVirtioNetHeaderSize, '\0');
    StoreVirtioNetHeader(header, reinterpret_cast<uint8_t*>(message.data()));
    message += packet;
    ASSERT_EQ(send(fds[1], message.data(), message.size(), MSG_DONTWAIT),
              static_cast<ssize_t>(message.size()));
  };
  // 150 segments of 100 bytes: more than one batch holds.
  testing::PacketShape shape;
  shape.payload = testing::Payload(15'000);
  const std::string super = testing::MakePacket(shape, /*partial=*/true);
  VirtioNetHeader tso;
  tso.flags = kVirtioNetNeedsChecksum;
  tso.gso_type = kVirtioNetGsoTcpV4;
  tso.gso_size = 100;
  tso.checksum_start = 20;
  tso.checksum_offset = 16;
  send_with_header(tso, super);
  VirtioNetHeader fragmentation;  // never asked for: dropped
  fragmentation.gso_type = 3;
  fragmentation.gso_size = 100;
  send_with_header(fragmentation, super);
  testing::PacketShape datagram;
  datagram.udp = true;
  datagram.payload = "after";
  send_with_header(VirtioNetHeader{}, testing::MakePacket(datagram));

  std::shared_ptr<TunPacketFlow> flow =
      TunPacketFlow::Adopt(fds[0], "pair", /*virtio_net_header=*/true);
  const std::vector<Packet> first = ReadBatch(*flow);
  const std::vector<Packet> second = ReadBatch(*flow);
  ASSERT_EQ(first.size(), TunPacketFlow::kMaxPacketsPerRead);
  ASSERT_EQ(second.size(), 150 - TunPacketFlow::kMaxPacketsPerRead + 1);
  std::vector<Packet> all = first;
  all.insert(all.end(), second.begin(), second.end() - 1);
  std::string payload;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].protocol_family(), kProtocolFamilyIPv4);
    EXPECT_TRUE(testing::ChecksumsHold(View(all[i])));
    EXPECT_EQ(LoadBigEndian32(all[i].data().bytes() + 24),
              shape.sequence + i * 100);
    payload += std::string(View(all[i]).substr(40));
  }
  EXPECT_TRUE(payload == shape.payload);
  EXPECT_EQ(View(second.back()), testing::MakePacket(datagram));

  // Three in-order segments join; the datagram goes as it is.
  const Packet written[] = {all[5], all[6], all[7], second.back()};
  ASSERT_TRUE(flow->WritePacketObjects(written));
  char buffer[4096];
  const ssize_t run = recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT);
  ASSERT_EQ(run, static_cast<ssize_t>(kVirtioNetHeaderSize + 40 + 300));
  const VirtioNetHeader header =
      LoadVirtioNetHeader(reinterpret_cast<const uint8_t*>(buffer));
  EXPECT_EQ(header.gso_type, kVirtioNetGsoTcpV4);
  EXPECT_EQ(header.gso_size, 100);
  EXPECT_EQ(absl::string_view(buffer + kVirtioNetHeaderSize + 40, 300),
            absl::string_view(shape.payload).substr(500, 300));
  const ssize_t alone = recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT);
  ASSERT_EQ(alone, static_cast<ssize_t>(kVirtioNetHeaderSize +
                                        second.back().data().size()));
  EXPECT_EQ(absl::string_view(buffer, kVirtioNetHeaderSize),
            std::string(kVirtioNetHeaderSize, '\0'));
  flow.reset();
  close(fds[1]);
}

// Signals when it goes: held by a read completion, it tells that the flow
// dropped that read, which happens only as the flow itself goes.
struct SignalsWhenDropped {
  explicit SignalsWhenDropped(Semaphore semaphore) : gone(semaphore) {}
  ~SignalsWhenDropped() { gone.Signal(); }
  Semaphore gone;
};

// A reader may let go of the flow inside its own read completion (a tunnel
// torn down as a batch comes in). The flow goes once the completion returns,
// with its descriptor and its other pending read, and the process carries on.
TEST(TunPacketFlowTest, ReleasedInsideItsReadCompletion) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  std::shared_ptr<TunPacketFlow> flow = TunPacketFlow::Adopt(fds[0], "pair");
  Semaphore delivered;
  Semaphore dropped;
  size_t delivered_packets = 0;
  // Both reads are asked before there is anything to read, so that the
  // completion's release races with nothing on this thread.
  flow->ReadPacketObjects([&, delivered](std::vector<Packet> batch) {
    delivered_packets = batch.size();
    flow.reset();  // the last reference
    delivered.Signal();
  });
  flow->ReadPacketObjects(
      [pending = std::make_shared<SignalsWhenDropped>(dropped)](
          std::vector<Packet>) { ADD_FAILURE() << "read after the release"; });
  const std::string packet = testing::MakePacket(testing::PacketShape{});
  ASSERT_EQ(send(fds[1], packet.data(), packet.size(), MSG_DONTWAIT),
            static_cast<ssize_t>(packet.size()));
  ASSERT_TRUE(delivered.Wait(kLimit));
  EXPECT_EQ(delivered_packets, 1u);
  ASSERT_TRUE(dropped.Wait(kLimit));
  // The flow closed its end on the way out.
  EXPECT_EQ(send(fds[1], packet.data(), packet.size(), MSG_DONTWAIT), -1);
  close(fds[1]);

  // Another flow, on a loop of its own, reads and writes as ever.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  std::shared_ptr<TunPacketFlow> next = TunPacketFlow::Adopt(fds[0], "pair");
  ASSERT_EQ(send(fds[1], packet.data(), packet.size(), MSG_DONTWAIT),
            static_cast<ssize_t>(packet.size()));
  const std::vector<Packet> batch = ReadBatch(*next);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(View(batch[0]), packet);
  ASSERT_TRUE(next->WritePacketObjects(batch));
  char buffer[256];
  EXPECT_EQ(recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT),
            static_cast<ssize_t>(packet.size()));
  next.reset();
  close(fds[1]);
}

TEST(TunPacketFlowDeathTest, CarriesPacketsBothWaysThroughTheKernel) {
  if (!TunAvailable())
    GTEST_SKIP() << "no /dev/net/tun or no private network namespace here";
  EXPECT_EXIT(RoundTripThroughTheKernel(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
