#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_DECRYPTOR_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_DECRYPTOR_H_

#include <memory>

#include "absl/status/statusor.h"
#include "privacy/net/tundra/datapath/cryptor_interface.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet_pool.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath::ipsec {

// The downlink cryptor of the portable data path: opens each datagram into a
// buffer of its own pool. The output packet keeps its buffer until it is
// destroyed; destroying the Decryptor waits until every such packet is gone.
class Decryptor : public CryptorInterface {
 public:
  // Fails with the opener's creation error (IpSecDecryptor::Create).
  static absl::StatusOr<std::unique_ptr<Decryptor>> Create(
      const TransformParams& params,
      absl::Duration borrow_timeout = IpSecPacketPool::kBorrowTimeout);

  ~Decryptor() override = default;

  // The plain IP packet with the version its trailer names. ResourceExhausted
  // "packet pool is exhausted" when no buffer came free in time (the datagram
  // is dropped); opening errors pass through unchanged.
  absl::StatusOr<Packet> Process(const Packet& packet) override;

  // The pool the outputs' buffers come from, for tests that wait for a
  // buffer step by step.
  IpSecPacketPool& pool() { return pool_; }

 private:
  Decryptor(std::unique_ptr<IpSecDecryptor> decryptor,
            absl::Duration borrow_timeout)
      : decryptor_(std::move(decryptor)), pool_(borrow_timeout) {}

  // Declared before the pool so that the pool, which waits for lent buffers, is
  // destroyed first.
  const std::unique_ptr<IpSecDecryptor> decryptor_;
  IpSecPacketPool pool_;
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_DECRYPTOR_H_
