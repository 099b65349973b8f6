/*
 * A loopback UDP peer for tests that decrypts each incoming ESP datagram with keys mirrored from
 * the client's, records what it saw, and can encrypt an address-swapped copy back to the sender.
 * The socket's receive callback drives Handle. Handle takes mu_ to use the decryptor and encryptor
 * that SetKeys installs as a pair, appends to received_, and wakes WaitForReceived through
 * arrived_. Tests read the results with received() and can inject raw bytes with SendToLastSender.
 * SwapAddresses builds the echo, and the two packet builders make inputs for it.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"

#include <utility>

#include "absl/log/check.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"

namespace privacy::tundra::testing {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::IpSecPacket;

// Reads four bytes as a big-endian integer, so the caller must supply at least four; for example,
// 00 00 01 02 gives 258.
uint32_t LoadBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

FakeEgressPeer::FakeEgressPeer(const TransformParams& client_keys)
    : socket_([this](std::string_view bytes,
                     const Peer& from) { Handle(bytes, from); },
              /*receive_buffer_bytes=*/4 * 1024 * 1024) {
  SetKeys(client_keys);
}

FakeEgressPeer::~FakeEgressPeer() = default;

Endpoint FakeEgressPeer::endpoint() const {
  absl::StatusOr<Endpoint> endpoint =
      GetEndpointFromHostPort("127.0.0.1:" + std::to_string(socket_.port()));
  CHECK_OK(endpoint.status());
  return *endpoint;
}

platform::HostEndpoint FakeEgressPeer::host_endpoint() const {
  return socket_.endpoint();
}

void FakeEgressPeer::SetKeys(const TransformParams& client_keys) {
  const TransformParams mirror =
      datapath::ipsec::testing::MirrorTransformParams(client_keys);
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> sealer =
      IpSecEncryptor::Create(kDownlinkSpi, mirror);
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> opener =
      IpSecDecryptor::Create(mirror);
  // Both objects are built and checked before the lock and swapped in under one lock, so Handle
  // never sees a sealer from one key set with an opener from another.
  CHECK_OK(sealer.status());
  CHECK_OK(opener.status());
  base::MutexLock lock(mu_);
  sealer_ = *std::move(sealer);
  opener_ = *std::move(opener);
}

void FakeEgressPeer::Handle(std::string_view bytes, const Peer& from) {
  Datagram datagram;
  datagram.source_port = from.port();
  datagram.size = bytes.size();
  // Datagrams shorter than eight bytes keep spi and sequence_number at zero.
  if (bytes.size() >= 8) {
    datagram.spi = LoadBigEndian32(bytes.data());
    datagram.sequence_number = LoadBigEndian32(bytes.data() + 4);
  }
  std::string answer;
  {
    base::MutexLock lock(mu_);
    last_sender_ = from;
    IpSecPacket opened;
    IPProtocol protocol = IPProtocol::kUnknown;
    // A datagram that fails to open is still recorded, with opened false and no answer.
    if (opener_
            ->Decrypt(absl::string_view(bytes.data(), bytes.size()), &opened,
                      &protocol)
            .ok()) {
      datagram.opened = true;
      datagram.packet = std::string(opened.plaintext());
      datagram.protocol = protocol;
      IpSecPacket sealed;
      // answer stays empty when echo is off or sealing fails, and an empty answer is what
      // suppresses the reply below.
      if (echo_ &&
          sealer_->Encrypt(SwapAddresses(datagram.packet), protocol, &sealed)
              .ok()) {
        answer = std::string(sealed.datagram());
      }
    }
    received_.push_back(std::move(datagram));
  }
  // Waiters are woken only after received_ has grown and the lock is dropped, and the reply is
  // also sent outside mu_.
  arrived_.SignalAll();
  if (!answer.empty()) socket_.SendTo(answer, from);
}

void FakeEgressPeer::SendToLastSender(const std::string& bytes) {
  base::MutexLock lock(mu_);
  // Holding mu_ across the send keeps last_sender_ from changing during the call.
  CHECK(!last_sender_.address.empty()) << "nobody has sent anything yet";
  socket_.SendTo(bytes, last_sender_);
}

std::vector<FakeEgressPeer::Datagram> FakeEgressPeer::received() const {
  base::MutexLock lock(mu_);
  return received_;
}

bool FakeEgressPeer::WaitForReceived(size_t count, absl::Duration limit) const {
  base::MutexLock lock(mu_);
  // Returns false when limit passes before count datagrams have been recorded.
  return arrived_.WaitFor(mu_, limit, [&] {
    mu_.AssertHeld();
    return received_.size() >= count;
  });
}

// For version 4, swaps the four bytes at offset 12 with those at 16, which needs 20 bytes. Any
// other version is treated as IPv6: the sixteen bytes at 8 are swapped with those at 24, which
// needs 40 bytes. Shorter or empty packets come back unchanged.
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
  // Sizes under 20 get a truncated header. Payload byte i is id + i, so with id 1, byte 20 is 21.
  for (size_t i = 0; i < size && i < sizeof(header); ++i)
    packet[i] = static_cast<char>(header[i]);
  for (size_t i = 20; i < size; ++i) packet[i] = static_cast<char>(id + i);
  return packet;
}

std::string TestIPv6Packet(int id, size_t size) {
  std::string packet(size, '\0');
  if (size > 0) packet[0] = 0x60;
  if (size > 6) packet[6] = 17;
  // Packets under 40 bytes keep all-zero addresses.
  if (size >= 40) {
    packet[8] = static_cast<char>(0xfd);
    packet[23] = 2;
    packet[24] = 0x20;
    packet[25] = 0x01;
    packet[26] = 0x0d;
    packet[27] = static_cast<char>(0xb8);
    packet[39] = 7;
  }
  // Payload byte i is id * 3 + i; for example, id 2 gives 46 at byte 40.
  for (size_t i = 40; i < size; ++i) packet[i] = static_cast<char>(id * 3 + i);
  return packet;
}

}  // namespace privacy::tundra::testing
