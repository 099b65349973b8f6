/*
 * Wraps IpSecDecryptor so that each opened packet lives in a buffer borrowed from this object's
 * own pool. Process borrows a buffer, decrypts into it, and returns a Packet whose release
 * callback owns the loan.
 */
#include "privacy/net/tundra/datapath/ipsec/decryptor.h"

#include <utility>

#include "absl/log/log.h"
#include "absl/status/status.h"

namespace privacy::tundra::datapath::ipsec {

absl::StatusOr<std::unique_ptr<Decryptor>> Decryptor::Create(
    const TransformParams& params, absl::Duration borrow_timeout) {
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> decryptor =
      IpSecDecryptor::Create(params);
  if (!decryptor.ok()) return decryptor.status();
  return std::unique_ptr<Decryptor>(
      new Decryptor(*std::move(decryptor), borrow_timeout));
}

absl::StatusOr<Packet> Decryptor::Process(const Packet& packet) {
  IpSecPacketPool::Loan buffer = pool_.Borrow();
  // A null loan means no buffer came free within the borrow timeout.
  if (buffer == nullptr) {
    LOG(INFO) << "Dropping a downlink packet.";
    return absl::ResourceExhaustedError("packet pool is exhausted");
  }
  IPProtocol protocol = IPProtocol::kUnknown;
  absl::Status status =
      decryptor_->Decrypt(packet.data(), buffer.get(), &protocol);
  // On failure the loan goes out of scope here, and its buffer returns to the pool at once.
  if (!status.ok()) return status;
  const absl::string_view plaintext = buffer->plaintext();
  // The callback does nothing when it runs; holding the handle is its job (see
  // Encryptor::Process).
  return Packet(plaintext.data(), plaintext.size(), protocol,
                [buffer = std::move(buffer)]() {});
}

}  // namespace privacy::tundra::datapath::ipsec
