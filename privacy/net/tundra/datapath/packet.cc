#include "privacy/net/tundra/datapath/packet.h"

#include <utility>

namespace privacy::tundra {

// An empty AnyInvocable stands for "nothing to release": that keeps moved-from
// and default packets free of any allocation and makes the no-op cleanup
// explicit in Release().
Packet::Packet() = default;

Packet::Packet(const char* data, size_t size, IPProtocol protocol,
               Cleanup cleanup)
    : data_(data),
      size_(size),
      protocol_(protocol),
      cleanup_(std::move(cleanup)) {}

Packet::~Packet() { Release(); }

Packet::Packet(Packet&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      protocol_(other.protocol_),
      cleanup_(std::exchange(other.cleanup_, nullptr)) {}

Packet& Packet::operator=(Packet&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    protocol_ = other.protocol_;
    cleanup_ = std::exchange(other.cleanup_, nullptr);
  }
  return *this;
}

void Packet::Release() {
  if (cleanup_) {
    // Run the callback, then destroy it (and what it captured) before the
    // packet forgets the bytes.
    Cleanup cleanup = std::exchange(cleanup_, nullptr);
    cleanup();
  }
}

}  // namespace privacy::tundra
