#ifndef PRIVACY_NET_TUNDRA_DATAPATH_PACKET_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "privacy/net/tundra/endpoint.h"  // IPProtocol: kUnknown means "read the version from the packet"

namespace privacy::tundra {

// A view of one IP packet or one ESP datagram, together with the callback that
// releases whatever keeps its bytes alive. The packet does not own its bytes:
// the cleanup callback (and everything it captured, such as a pooled buffer's
// handle) does. Destruction runs the callback exactly once and then destroys
// it.
//
// Packets are moved, never copied. A moved-from packet keeps its protocol,
// views no bytes and releases nothing.
class Packet {
 public:
  using Cleanup = absl::AnyInvocable<void()>;

  // An empty packet of unknown protocol that releases nothing.
  Packet();
  // A packet over |size| bytes at |data|; |cleanup| runs once when the packet
  // is destroyed.
  Packet(const char* data, size_t size, IPProtocol protocol, Cleanup cleanup);
  virtual ~Packet();

  Packet(Packet&& other) noexcept;
  // Releases this packet's own bytes first, then takes over |other|'s.
  Packet& operator=(Packet&& other) noexcept;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // The packet's bytes.
  absl::string_view data() const { return absl::string_view(data_, size_); }
  IPProtocol protocol() const { return protocol_; }

 private:
  // Runs and destroys the cleanup callback, leaving a no-op in its place.
  void Release();

  const char* data_ = nullptr;
  size_t size_ = 0;
  IPProtocol protocol_ = IPProtocol::kUnknown;
  Cleanup cleanup_;
};

// A batch: packets in order. Batches are handed over by moving.
using PacketBatch = std::vector<Packet>;

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_PACKET_H_
