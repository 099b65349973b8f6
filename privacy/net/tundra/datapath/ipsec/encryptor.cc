#include "privacy/net/tundra/datapath/ipsec/encryptor.h"

#include <utility>

#include "absl/log/log.h"
#include "absl/status/status.h"

namespace privacy::tundra::datapath::ipsec {

absl::StatusOr<std::unique_ptr<Encryptor>> Encryptor::Create(
    uint32_t uplink_spi, const TransformParams& params,
    absl::Duration borrow_timeout) {
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> encryptor =
      IpSecEncryptor::Create(uplink_spi, params);
  if (!encryptor.ok()) return encryptor.status();
  return std::unique_ptr<Encryptor>(
      new Encryptor(*std::move(encryptor), borrow_timeout));
}

absl::StatusOr<Packet> Encryptor::Process(const Packet& packet) {
  IpSecPacketPool::Loan buffer = pool_.Borrow();
  if (buffer == nullptr) {
    LOG(INFO) << "Dropping an uplink packet.";
    return absl::ResourceExhaustedError("packet pool is exhausted");
  }
  absl::Status status =
      encryptor_->Encrypt(packet.data(), packet.protocol(), buffer.get());
  if (!status.ok()) return status;
  const absl::string_view datagram = buffer->datagram();
  // The callback does nothing when it runs; holding the handle is its job, so
  // the buffer goes back when the packet (and with it the callback) is
  // destroyed.
  return Packet(datagram.data(), datagram.size(), packet.protocol(),
                [buffer = std::move(buffer)]() {});
}

}  // namespace privacy::tundra::datapath::ipsec
