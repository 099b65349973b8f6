#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ENCRYPTOR_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ENCRYPTOR_H_

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "privacy/net/tundra/datapath/cryptor_interface.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet_pool.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath::ipsec {

// The uplink cryptor of the portable data path: seals each packet into a buffer
// of its own pool. The output packet keeps its buffer until it is destroyed;
// destroying the Encryptor waits until every such packet is gone.
class Encryptor : public CryptorInterface {
 public:
  // Fails with the sealer's creation error (IpSecEncryptor::Create).
  static absl::StatusOr<std::unique_ptr<Encryptor>> Create(
      uint32_t uplink_spi, const TransformParams& params,
      absl::Duration borrow_timeout = IpSecPacketPool::kBorrowTimeout);

  ~Encryptor() override = default;

  // The whole ESP datagram, with the input's protocol. ResourceExhausted
  // "packet pool is exhausted" when no buffer came free in time (the packet is
  // dropped); sealing errors pass through unchanged.
  absl::StatusOr<Packet> Process(const Packet& packet) override;

  // The pool the outputs' buffers come from, for tests that wait for a
  // buffer step by step.
  IpSecPacketPool& pool() { return pool_; }

 private:
  Encryptor(std::unique_ptr<IpSecEncryptor> encryptor,
            absl::Duration borrow_timeout)
      : encryptor_(std::move(encryptor)), pool_(borrow_timeout) {}

  // Declared before the pool so that the pool, which waits for lent buffers, is
  // destroyed first.
  const std::unique_ptr<IpSecEncryptor> encryptor_;
  IpSecPacketPool pool_;
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ENCRYPTOR_H_
