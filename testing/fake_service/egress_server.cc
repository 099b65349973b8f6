/*
 * A fake egress that answers ESP datagrams over UDP on a background thread. In plain mode, Run
 * drains the socket and Handle opens each datagram with the key sets whose SPI matches. The first
 * set that decrypts wins, and Handle sends back the sealed reply AnswerTunnelPacket gives, if any.
 * In gateway mode, RunGatewayUplink opens datagrams and writes them into a TUN device.
 * RunGatewayDownlink seals what the device emits with the key set and client address the uplink
 * last published. mu_ guards key sets, counters, the socket and that published state; changed_
 * wakes waiters, and the eventfd wake_fd_ interrupts poll for Move and the destructor.
 */
#include "testing/fake_service/egress_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/tcp_segment_coalescer.h"
#include "platform/network_extension/virtio_net_header.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "testing/fake_service/ip_packets.h"

namespace privacy::tundra::fakes {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::IpSecPacket;

// Larger than any ESP datagram, so that an oversized one is seen as such.
constexpr size_t kReceiveBufferSize = 2048;

// Callers check that at least kSpiLen bytes exist before reading the leading SPI.
uint32_t LoadBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Gateway batches: datagrams (or coalesced runs of them) per read, packets per
// read of the device.
constexpr size_t kGatewayMessages = 64;
// One slot holds a whole coalesced run of up to 64 KiB, so the uplink's buffer is 64 × 65536
// bytes.
constexpr size_t kCoalescedSize = 65536;
constexpr size_t kGatewayPackets = 64;
constexpr size_t kTunPacketSize = 65536;
// Opened packets written to the device together, at most.
constexpr size_t kGatewayWriteSlots = 256;

// A UDP socket bound to `bind_address`:`port`, with its bound port.
absl::StatusOr<std::pair<int, uint16_t>> BindUdp(
    const std::string& bind_address, uint16_t port) {
  // With port 0, the kernel picks a free port, which getsockname reads back below; Move relies on
  // this.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1)
    return absl::InvalidArgumentError(
        absl::StrCat("not an IPv4 address: ", bind_address));
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return absl::ErrnoToStatus(errno, "socket");
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    close(fd);
    return absl::ErrnoToStatus(error,
                               absl::StrCat("bind ", bind_address, ":", port));
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Room for the bursts of the data path's batches.
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  return std::make_pair(fd, ntohs(address.sin_port));
}

// A new TUN device (no packet information header), non-blocking.
absl::StatusOr<int> OpenTun(const std::string& name) {
  // IFNAMSIZ counts the terminating NUL. The request is zero-filled, so the copied name stays
  // terminated.
  if (name.size() >= IFNAMSIZ)
    return absl::InvalidArgumentError(
        absl::StrCat("interface name too long: ", name));
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return absl::ErrnoToStatus(errno, "open /dev/net/tun");
  ifreq request{};
  // With a virtio-net header, so that runs of TCP segments go in as one
  // super-packet; no offloads are asked for, so reads come whole.
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    const int error = errno;
    close(fd);
    return absl::ErrnoToStatus(error, absl::StrCat("TUNSETIFF ", name));
  }
  return fd;
}

// The segment size of a coalesced datagram run, or 0.
size_t SegmentSizeOf(const msghdr& header) {
  // Returns the UDP_GRO segment size from the control messages; a non-positive size counts as 0,
  // meaning not coalesced.
  for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof(size));
      return size > 0 ? static_cast<size_t>(size) : 0;
    }
  }
  return 0;
}

}  // namespace

// generation numbers the AddKeys call; opener decrypts the client's uplink and sealer encrypts
// toward it. Shared ownership keeps a set alive in a thread's snapshot after AddKeys evicts it.
struct EgressServer::KeySet {
  int generation = 0;
  uint32_t uplink_spi = 0;
  std::unique_ptr<IpSecDecryptor> opener;
  std::unique_ptr<IpSecEncryptor> sealer;
};

absl::StatusOr<std::unique_ptr<EgressServer>> EgressServer::Start(
    uint16_t port) {
  return Start(port, "127.0.0.1", "");
}

absl::StatusOr<std::unique_ptr<EgressServer>> EgressServer::Start(
    uint16_t port, const std::string& address,
    const std::string& gateway_interface) {
  absl::StatusOr<std::pair<int, uint16_t>> bound = BindUdp(address, port);
  if (!bound.ok()) return bound.status();
  std::unique_ptr<EgressServer> server(new EgressServer());
  server->bind_address_ = address;
  server->fd_ = bound->first;
  server->port_ = bound->second;
  // On failure the returned status drops the server, whose destructor closes the bound socket.
  server->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_fd_ < 0) return absl::ErrnoToStatus(errno, "eventfd");
  if (gateway_interface.empty()) {
    // The raw pointer is safe to hold because the destructor joins this thread before any member
    // is destroyed.
    server->thread_ = std::thread([raw = server.get()] { raw->Run(); });
    return server;
  }
  absl::StatusOr<int> tun = OpenTun(gateway_interface);
  if (!tun.ok()) return tun.status();
  server->tun_fd_ = *tun;
  server->gateway_interface_ = gateway_interface;
  // Coalesced runs of the client's datagrams come in as one read where the
  // kernel offers it.
  const int on = 1;
  // The result is ignored: without GRO, datagrams arrive singly and SegmentSizeOf gives 0.
  setsockopt(server->fd_, SOL_UDP, UDP_GRO, &on, sizeof(on));
  server->thread_ =
      std::thread([raw = server.get()] { raw->RunGatewayUplink(); });
  server->downlink_thread_ =
      std::thread([raw = server.get()] { raw->RunGatewayDownlink(); });
  return server;
}

EgressServer::~EgressServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    // The eventfd is written once. Run reads it and then sees stopping_, while the gateway loops
    // return without reading it. The eventfd therefore stays readable for both gateway threads.
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
    thread_.join();
  }
  if (downlink_thread_.joinable()) downlink_thread_.join();
  if (tun_fd_ >= 0) close(tun_fd_);
  if (fd_ >= 0) close(fd_);
  // These are ports left by a Move whose old socket Run did not close before stopping.
  for (int fd : retired_fds_) close(fd);
  if (wake_fd_ >= 0) close(wake_fd_);
}

uint16_t EgressServer::port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return port_;
}

std::string EgressServer::address() const {
  // Reads the port through port(), so the address follows Move.
  return absl::StrCat(bind_address_, ":", port());
}

absl::StatusOr<int> EgressServer::AddKeys(
    uint32_t uplink_spi, const TransformParams& client_params) {
  // The egress's own view: its uplink is the client's downlink and the other
  // way round.
  const TransformParams mirror =
      datapath::ipsec::testing::MirrorTransformParams(client_params);
  auto key_set = std::make_shared<KeySet>();
  key_set->uplink_spi = uplink_spi;
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> opener =
      IpSecDecryptor::Create(mirror);
  if (!opener.ok()) return opener.status();
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> sealer =
      IpSecEncryptor::Create(client_params.ipsec().downlink_spi(), mirror);
  if (!sealer.ok()) return sealer.status();
  key_set->opener = *std::move(opener);
  key_set->sealer = *std::move(sealer);

  std::lock_guard<std::mutex> lock(mu_);
  // Generation numbers start at 1 and grow by one per call.
  key_set->generation = ++generations_;
  // Newest first, so an SPI's most recent key set is tried first.
  key_sets_.push_front(key_set);
  // Older key sets of the same SPI beyond the kept number go.
  size_t same_spi = 0;
  for (auto it = key_sets_.begin(); it != key_sets_.end();) {
    // Counts matches from the newest. For example, if kKeySetsKept were 2, a third set for SPI 7
    // would evict the oldest SPI-7 set and leave other SPIs untouched.
    if ((*it)->uplink_spi == uplink_spi && ++same_spi > kKeySetsKept) {
      it = key_sets_.erase(it);
    } else {
      ++it;
    }
  }
  return key_set->generation;
}

void EgressServer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = silent;
}

absl::StatusOr<uint16_t> EgressServer::Move() {
  // The gateway threads copied fd_ when they started, so a new socket would never reach them.
  if (!gateway_interface_.empty())
    return absl::FailedPreconditionError("a gateway does not move");
  absl::StatusOr<std::pair<int, uint16_t>> bound = BindUdp(bind_address_, 0);
  if (!bound.ok()) return bound.status();
  std::unique_lock<std::mutex> lock(mu_);
  // The old socket stays open because Run may be polling it; Run closes it at the top of its loop.
  retired_fds_.push_back(fd_);
  fd_ = bound->first;
  port_ = bound->second;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  // Returns once the old port is closed, so that the caller's next datagram
  // to it meets a closed port.
  changed_.wait(lock, [&] { return retired_fds_.empty() || stopping_; });
  return bound->second;
}

EgressServer::Counters EgressServer::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

int EgressServer::last_opening_generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_opening_generation_;
}

bool EgressServer::WaitForReceived(uint64_t count, absl::Duration limit) const {
  return WaitForCounter(&Counters::received, count, limit);
}

bool EgressServer::WaitForDropped(uint64_t count, absl::Duration limit) const {
  return WaitForCounter(&Counters::dropped, count, limit);
}

bool EgressServer::WaitForAnswered(uint64_t count, absl::Duration limit) const {
  return WaitForCounter(&Counters::answered, count, limit);
}

// The member pointer selects which counter to watch; on timeout the predicate's last value is
// returned.
bool EgressServer::WaitForCounter(uint64_t Counters::*counter, uint64_t count,
                                  absl::Duration limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                           [&] { return counters_.*counter >= count; });
}

void EgressServer::Run() {
  char buffer[kReceiveBufferSize];
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // Closed here, where nothing polls them any more.
      if (!retired_fds_.empty()) {
        for (int retired : retired_fds_) close(retired);
        retired_fds_.clear();
        changed_.notify_all();
      }
      fd = fd_;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Any poll error other than EINTR ends the loop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake is handled before the socket, so datagrams still queued on a replaced socket are
    // never read there.
    if (fds[1].revents & POLLIN) {
      uint64_t drained;
      (void)!read(wake_fd_, &drained, sizeof(drained));
      continue;  // the socket may have changed
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      sockaddr_storage from{};
      socklen_t from_length = sizeof(from);
      const ssize_t size =
          recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &from_length);
      // A negative size means EAGAIN once the socket is drained, or the report of an error for an
      // earlier send.
      if (size < 0) break;  // drained, or an error report of an earlier send
      Handle(fd, buffer, static_cast<size_t>(size), &from, from_length);
    }
  }
}

void EgressServer::Handle(int fd, const char* bytes, size_t size,
                          const void* from, unsigned from_length) {
  std::vector<std::shared_ptr<KeySet>> candidates;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.received;
    // A silent server counts the datagram as received and dropped, never as opened or unopened.
    if (silent_) {
      ++counters_.dropped;
      changed_.notify_all();
      return;
    }
    // A datagram too short for an SPI gets no candidates and is counted as unopened.
    if (size >= datapath::ipsec::kSpiLen) {
      const uint32_t spi = LoadBigEndian32(bytes);
      for (const std::shared_ptr<KeySet>& key_set : key_sets_) {
        if (key_set->uplink_spi == spi) candidates.push_back(key_set);
      }
    }
  }

  IpSecPacket opened;
  IPProtocol protocol = IPProtocol::kUnknown;
  std::shared_ptr<KeySet> opening;
  // Decryption runs outside the lock; the shared pointers keep each candidate alive even if
  // AddKeys evicts it meanwhile.
  for (const std::shared_ptr<KeySet>& key_set : candidates) {
    if (key_set->opener
            ->Decrypt(absl::string_view(bytes, size), &opened, &protocol)
            .ok()) {
      opening = key_set;
      break;
    }
  }
  std::optional<std::string> answer;
  IpSecPacket sealed;
  bool answering = false;
  if (opening != nullptr) {
    answer = AnswerTunnelPacket(opened.plaintext());
    // An answer counts only when AnswerTunnelPacket gives one and sealing it succeeds.
    answering =
        answer.has_value() &&
        opening->sealer->Encrypt(*answer, IPProtocol::kUnknown, &sealed).ok();
  }
  {
    // Counted before the answer leaves, so that whoever receives it sees the
    // counts that include it.
    std::lock_guard<std::mutex> lock(mu_);
    if (opening == nullptr) {
      ++counters_.unopened;
    } else {
      ++counters_.opened;
      last_opening_generation_ = opening->generation;
      if (answering) ++counters_.answered;
    }
    changed_.notify_all();
  }
  if (answering) {
    const absl::string_view datagram = sealed.datagram();
    // The reply goes out on the socket the datagram came from, to its sender.
    sendto(fd, datagram.data(), datagram.size(), 0,
           static_cast<const sockaddr*>(from), from_length);
  }
}

}  // namespace privacy::tundra::fakes

namespace privacy::tundra::fakes {

void EgressServer::RunGatewayUplink() {
  // Loop-owned buffers: one slot per message (a datagram or a coalesced run).
  std::vector<uint8_t> bytes(kGatewayMessages * kCoalescedSize);
  std::vector<iovec> iovecs(kGatewayMessages);
  std::vector<mmsghdr> headers(kGatewayMessages);
  // Room for one int, the UDP_GRO segment size.
  constexpr size_t kControl = CMSG_SPACE(sizeof(int));
  std::vector<uint8_t> control(kGatewayMessages * kControl);
  std::vector<sockaddr_storage> from(kGatewayMessages);
  // The opened packets of a batch, written to the device together so that
  // runs of one TCP flow's segments go in as one.
  std::vector<IpSecPacket> opened(kGatewayWriteSlots);
  std::vector<platform::Packet> pending;
  pending.reserve(kGatewayWriteSlots);
  platform::TcpSegmentCoalescer coalescer;
  uint64_t passed = 0;
  // The opened packets are borrowed from their slots in opened, so flush must run before those
  // slots are reused. This is why a full batch flushes at once. passed gains the packets of each
  // successful writev.
  auto flush = [&] {
    coalescer.Plan(pending);
    for (size_t w = 0; w < coalescer.write_count(); ++w) {
      const absl::Span<const iovec> vectors = coalescer.WriteVectors(w);
      // A device that cannot take the packets now drops them, as a router
      // would.
      if (writev(tun_fd_, vectors.data(), static_cast<int>(vectors.size())) >=
          0)
        passed += coalescer.WritePackets(w).size();
    }
    pending.clear();
  };
  // Copied once per batch, so the lock is not taken per datagram.
  std::vector<std::shared_ptr<KeySet>> key_sets;
  // What the downlink was last told.
  std::shared_ptr<KeySet> published_key_set;
  std::vector<char> published_address;
  const int fd = fd_;  // a gateway never moves
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only the destructor writes the eventfd, and it is never drained here, so the downlink also
    // sees it.
    if (fds[1].revents & POLLIN) return;  // only the destructor wakes it
    // recvmmsg rewrites msg_namelen and msg_controllen, so the headers are rebuilt before each
    // batch.
    for (size_t i = 0; i < kGatewayMessages; ++i) {
      iovecs[i] = iovec{bytes.data() + i * kCoalescedSize, kCoalescedSize};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_iov = &iovecs[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      headers[i].msg_hdr.msg_control = control.data() + i * kControl;
      headers[i].msg_hdr.msg_controllen = kControl;
    }
    const int n =
        recvmmsg(fd, headers.data(), kGatewayMessages, MSG_DONTWAIT, nullptr);
    // Zero messages (a spurious wake) or an error simply polls again.
    if (n <= 0) continue;
    {
      // One look at the key sets per batch.
      std::lock_guard<std::mutex> lock(mu_);
      key_sets.assign(key_sets_.begin(), key_sets_.end());
    }
    uint64_t received = 0;
    uint64_t unopened = 0;
    passed = 0;
    std::shared_ptr<KeySet> last_opening;
    for (int m = 0; m < n; ++m) {
      const mmsghdr& header = headers[static_cast<size_t>(m)];
      const char* message = reinterpret_cast<const char*>(
          bytes.data() + static_cast<size_t>(m) * kCoalescedSize);
      const size_t size = header.msg_len;
      size_t segment = SegmentSizeOf(header.msg_hdr);
      // Without GRO the message is one datagram. For example, a 3000-byte run with segment 1400
      // splits into 1400, 1400 and 200 bytes.
      if (segment == 0 || segment > size) segment = size;
      size_t offset = 0;
      do {
        const size_t length = std::min(segment, size - offset);
        const absl::string_view datagram(message + offset, length);
        offset += length;
        ++received;
        std::shared_ptr<KeySet> opening;
        IPProtocol protocol = IPProtocol::kUnknown;
        // Each opened packet keeps the next free slot until the flush; a failed decrypt leaves the
        // slot for the next datagram.
        IpSecPacket& slot = opened[pending.size()];
        if (length >= datapath::ipsec::kSpiLen) {
          const uint32_t spi = LoadBigEndian32(datagram.data());
          for (const std::shared_ptr<KeySet>& key_set : key_sets) {
            if (key_set->uplink_spi == spi &&
                key_set->opener->Decrypt(datagram, &slot, &protocol).ok()) {
              opening = key_set;
              break;
            }
          }
        }
        if (opening == nullptr) {
          ++unopened;
          // In a do-while, continue jumps to the condition, so the rest of the run is still
          // handled.
          continue;
        }
        last_opening = opening;
        // The device's answer may come out before this batch is counted: where
        // it goes must be known before the packet goes in.
        const auto* address =
            reinterpret_cast<const char*>(&from[static_cast<size_t>(m)]);
        const size_t address_length = header.msg_hdr.msg_namelen;
        // The lock is taken only when the key set or sender changed, not for each packet.
        if (opening != published_key_set ||
            published_address.size() != address_length ||
            std::memcmp(published_address.data(), address, address_length) !=
                0) {
          published_key_set = opening;
          published_address.assign(address, address + address_length);
          std::lock_guard<std::mutex> lock(mu_);
          downlink_key_set_ = published_key_set;
          client_address_ = published_address;
        }
        const platform::Data packet =
            platform::Data::NoCopy(slot.data(), slot.data_size());
        pending.emplace_back(packet,
                             platform::ProtocolFamilyOfIpPacket(packet));
        if (pending.size() == opened.size()) flush();
      } while (offset < size);
    }
    flush();
    std::lock_guard<std::mutex> lock(mu_);
    counters_.received += received;
    counters_.unopened += unopened;
    // In gateway mode, answered counts packets the device accepted, not replies.
    counters_.opened += received - unopened;
    counters_.answered += passed;
    if (last_opening != nullptr)
      last_opening_generation_ = last_opening->generation;
    changed_.notify_all();
  }
}

// Reads packets from the device, seals them with the published key set and sends them to the
// published client address in batches of up to 64.
void EgressServer::RunGatewayDownlink() {
  // Each read starts with the device's virtio-net header.
  std::vector<char> read_buffer(platform::kVirtioNetHeaderSize +
                                kTunPacketSize);
  std::vector<IpSecPacket> sealed(kGatewayPackets);
  std::vector<iovec> iovecs(kGatewayPackets);
  std::vector<mmsghdr> headers(kGatewayPackets);
  const int fd = fd_;
  for (;;) {
    pollfd fds[2] = {{tun_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    // Read once per batch, so every packet in the batch goes to the same client under the same
    // keys.
    std::shared_ptr<KeySet> key_set;
    std::vector<char> client;
    {
      std::lock_guard<std::mutex> lock(mu_);
      key_set = downlink_key_set_;
      client = client_address_;
    }
    size_t count = 0;
    while (count < kGatewayPackets) {
      const ssize_t read_size =
          read(tun_fd_, read_buffer.data(), read_buffer.size());
      if (read_size < 0) {
        if (errno == EINTR) continue;
        // EAGAIN ends the batch once the device is empty.
        break;
      }
      const char* const packet_bytes =
          read_buffer.data() + platform::kVirtioNetHeaderSize;
      const ssize_t n =
          read_size - static_cast<ssize_t>(platform::kVirtioNetHeaderSize);
      // A read shorter than the virtio-net header carries no packet.
      if (n < 0) continue;
      // Before any client spoke, or a packet that does not fit one datagram:
      // dropped, as a router without a route would.
      if (key_set == nullptr ||
          !key_set->sealer
               ->Encrypt(
                   absl::string_view(packet_bytes, static_cast<size_t>(n)),
                   IPProtocol::kUnknown, &sealed[count])
               .ok())
        continue;
      // Each packet is sealed into its own slot, so every datagram stays valid until sendmmsg.
      const absl::string_view datagram = sealed[count].datagram();
      iovecs[count] =
          iovec{const_cast<char*>(datagram.data()), datagram.size()};
      headers[count] = mmsghdr{};
      headers[count].msg_hdr.msg_iov = &iovecs[count];
      headers[count].msg_hdr.msg_iovlen = 1;
      // msg_name points into client, which lives until the send loop ends.
      headers[count].msg_hdr.msg_name = client.data();
      headers[count].msg_hdr.msg_namelen =
          static_cast<socklen_t>(client.size());
      ++count;
    }
    // Partial sends advance the index. EAGAIN or ENOBUFS waits up to 100 ms for room and retries,
    // and EINTR retries at once. Any other error skips one datagram.
    for (size_t next = 0; next < count;) {
      const int sent = sendmmsg(fd, headers.data() + next,
                                static_cast<unsigned>(count - next), 0);
      if (sent > 0) {
        next += static_cast<size_t>(sent);
      } else if (errno == EAGAIN || errno == ENOBUFS) {
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, 100);
      } else if (errno != EINTR) {
        ++next;  // lost, as on any network
      }
    }
  }
}

}  // namespace privacy::tundra::fakes
