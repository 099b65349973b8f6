#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "absl/log/check.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"

namespace privacy::tundra::testing {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::IpSecPacket;

uint32_t LoadBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

FakeEgressPeer::FakeEgressPeer(const TransformParams& client_keys) {
  SetKeys(client_keys);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  CHECK_GE(fd_, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CHECK_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
           0);
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  CHECK_GE(wake_fd_, 0);
  thread_ = std::thread([this] { Run(); });
}

FakeEgressPeer::~FakeEgressPeer() {
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  thread_.join();
  close(fd_);
  close(wake_fd_);
}

Endpoint FakeEgressPeer::endpoint() const {
  absl::StatusOr<Endpoint> endpoint =
      GetEndpointFromHostPort("127.0.0.1:" + std::to_string(port_));
  CHECK_OK(endpoint.status());
  return *endpoint;
}

platform::HostEndpoint FakeEgressPeer::host_endpoint() const {
  return platform::HostEndpoint("127.0.0.1", std::to_string(port_));
}

void FakeEgressPeer::SetKeys(const TransformParams& client_keys) {
  const TransformParams mirror =
      datapath::ipsec::testing::MirrorTransformParams(client_keys);
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> sealer =
      IpSecEncryptor::Create(kDownlinkSpi, mirror);
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> opener =
      IpSecDecryptor::Create(mirror);
  CHECK_OK(sealer.status());
  CHECK_OK(opener.status());
  std::lock_guard<std::mutex> lock(mu_);
  sealer_ = *std::move(sealer);
  opener_ = *std::move(opener);
}

void FakeEgressPeer::Run() {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    Handle(buffer, static_cast<size_t>(n), &from, length);
  }
}

void FakeEgressPeer::Handle(const char* bytes, size_t size, const void* from,
                            unsigned from_length) {
  Datagram datagram;
  datagram.source_port =
      ntohs(reinterpret_cast<const sockaddr_in*>(from)->sin_port);
  datagram.size = size;
  if (size >= 8) {
    datagram.spi = LoadBigEndian32(bytes);
    datagram.sequence_number = LoadBigEndian32(bytes + 4);
  }
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_sender_.assign(static_cast<const char*>(from),
                        static_cast<const char*>(from) + from_length);
    IpSecPacket opened;
    IPProtocol protocol = IPProtocol::kUnknown;
    if (opener_->Decrypt(absl::string_view(bytes, size), &opened, &protocol)
            .ok()) {
      datagram.opened = true;
      datagram.packet = std::string(opened.plaintext());
      datagram.protocol = protocol;
      IpSecPacket sealed;
      if (echo_ &&
          sealer_->Encrypt(SwapAddresses(datagram.packet), protocol, &sealed)
              .ok()) {
        answer = std::string(sealed.datagram());
      }
    }
    received_.push_back(std::move(datagram));
  }
  arrived_.notify_all();
  if (!answer.empty()) {
    sendto(fd_, answer.data(), answer.size(), 0,
           static_cast<const sockaddr*>(from), from_length);
  }
}

void FakeEgressPeer::SendToLastSender(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  CHECK(!last_sender_.empty()) << "nobody has sent anything yet";
  sendto(fd_, bytes.data(), bytes.size(), 0,
         reinterpret_cast<const sockaddr*>(last_sender_.data()),
         static_cast<socklen_t>(last_sender_.size()));
}

std::vector<FakeEgressPeer::Datagram> FakeEgressPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

bool FakeEgressPeer::WaitForReceived(size_t count, absl::Duration limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return arrived_.wait_for(lock, absl::ToChronoNanoseconds(limit),
                           [&] { return received_.size() >= count; });
}

std::string SwapAddresses(std::string packet) {
  if (packet.empty()) return packet;
  const int version = static_cast<uint8_t>(packet[0]) >> 4;
  const size_t source = version == 4 ? 12 : 8;
  const size_t length = version == 4 ? 4 : 16;
  if (packet.size() < source + 2 * length) return packet;
  for (size_t i = 0; i < length; ++i)
    std::swap(packet[source + i], packet[source + length + i]);
  return packet;
}

std::string TestIPv4Packet(int id, size_t size) {
  std::string packet(size, '\0');
  const uint8_t header[20] = {0x45, 0, 0,  0, 0, 0, 0,   0, 64, 17,
                              0,    0, 10, 0, 0, 2, 192, 0, 2,  7};
  for (size_t i = 0; i < size && i < sizeof(header); ++i)
    packet[i] = static_cast<char>(header[i]);
  for (size_t i = 20; i < size; ++i) packet[i] = static_cast<char>(id + i);
  return packet;
}

std::string TestIPv6Packet(int id, size_t size) {
  std::string packet(size, '\0');
  if (size > 0) packet[0] = 0x60;
  if (size > 6) packet[6] = 17;
  if (size >= 40) {
    packet[8] = static_cast<char>(0xfd);
    packet[23] = 2;
    packet[24] = 0x20;
    packet[25] = 0x01;
    packet[26] = 0x0d;
    packet[27] = static_cast<char>(0xb8);
    packet[39] = 7;
  }
  for (size_t i = 40; i < size; ++i) packet[i] = static_cast<char>(id * 3 + i);
  return packet;
}

}  // namespace privacy::tundra::testing
