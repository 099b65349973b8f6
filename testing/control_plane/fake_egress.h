#ifndef TESTING_CONTROL_PLANE_FAKE_EGRESS_H_
#define TESTING_CONTROL_PLANE_FAKE_EGRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::fakes {

// What the egress answers besides its key material.
struct FakeEgressOptions {
  std::vector<std::string> egress_point_sock_addr = {"192.0.2.10:2153",
                                                     "[2001:db8::10]:2153"};
  std::vector<std::string> mss_detection_sock_addr = {"192.0.2.11:2153"};
  std::string user_private_ipv4 = "10.2.0.7/32";
  std::string user_private_ipv6 = "fd00:2::7/128";
  // The uplink SPI of the next first (non-rekey) exchange; 0 draws one at
  // random. A rekey keeps the SPI of the egress it replaces.
  uint32_t uplink_spi = 0;
  absl::Time expiry = absl::FromUnixSeconds(1900000000);
};

// Checks a client's `signature` of `signed_text` under `verification_key`, the
// public keyset its add-egress request handed over.
absl::Status VerifyClientSignature(const std::string& verification_key,
                                   const std::string& signature,
                                   const std::string& signed_text);

// The client's half of one add-egress exchange, as the "zarn" member of the
// request carries it (raw bytes, already decoded).
struct FakeEgressRequest {
  std::string client_public_value;
  std::string client_nonce;
  uint32_t downlink_spi = 0;
  std::string dataplane_protocol;
  std::string suite;
  std::string rekey_verification_key;
  bool is_rekey = false;
  std::string rekey_signature;
  uint32_t previous_uplink_spi = 0;
};

// The egress end of the session key exchange: it holds an X25519 key of its
// own per exchange, draws the server nonce and the uplink SPI, and derives the
// data-path keys with HKDF-SHA256 exactly as the service does (salt = client
// nonce || server nonce, info "Vantor Zarn", 72 bytes). It checks what a real
// egress checks: the key material's lengths, and for a rekey the signature of
// the new public value under the verification key of the exchange it replaces
// and the SPI of the egress being replaced. Not thread-safe: the owner
// serialises.
class FakeEgress {
 public:
  explicit FakeEgress(FakeEgressOptions options = {});

  // Answers one exchange, or InvalidArgument / PermissionDenied saying what is
  // wrong with the request.
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> AddEgress(
      const FakeEgressRequest& request);

  // The IPsec parameters the client must derive from the last exchange: its
  // uplink key and salt are the egress's downlink ones and the other way
  // round. Empty before the first exchange.
  const std::optional<TransformParams>& client_transform_params() const {
    return client_transform_params_;
  }
  // The uplink SPI of the current egress; 0 before the first exchange.
  uint32_t uplink_spi() const { return uplink_spi_; }
  // The verification key the last exchange's client handed over; it checks
  // what that client signs next. Empty before the first exchange.
  const std::string& rekey_verification_key() const {
    return rekey_verification_key_;
  }
  int exchanges() const { return exchanges_; }

 private:
  const FakeEgressOptions options_;
  uint32_t uplink_spi_ = 0;
  std::string rekey_verification_key_;
  std::optional<TransformParams> client_transform_params_;
  int exchanges_ = 0;
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_CONTROL_PLANE_FAKE_EGRESS_H_
