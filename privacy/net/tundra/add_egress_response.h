#ifndef PRIVACY_NET_TUNDRA_ADD_EGRESS_RESPONSE_H_
#define PRIVACY_NET_TUNDRA_ADD_EGRESS_RESPONSE_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

namespace privacy::tundra {

// The engine's decoded add-egress answer: the egress addresses, the client's
// tunnel addresses, the egress's key-agreement value and nonce and the uplink
// SPI (or, for the IKE data path, the IKE credentials). Decoded from the JSON
// body only; the engine never reads the binary form. A copyable value that the
// egress manager hands through provisioning to the session and the data path.
class AddEgressResponse {
 public:
  // An empty holder, with parsing_status() Unknown "Initialized, no parsing
  // status set".
  AddEgressResponse() = default;

  // Decodes the JSON body of `response`. Every member inside the answer is
  // optional; a member of the wrong kind fails the whole decode
  // (InvalidArgument naming the member) and nothing is returned.
  static absl::StatusOr<AddEgressResponse> FromProto(
      const HttpResponse& response);

  // A copy of the data-plane answer, or FailedPrecondition "No dataplane
  // response found" when the answer held none (an IKE answer).
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> zarn_dataplane_response()
      const;
  const std::optional<privacy::zarn::ZarnIkeResponse>& ike_response() const {
    return ike_response_;
  }
  const absl::Status& parsing_status() const { return parsing_status_; }

 private:
  absl::Status DecodeFromProto(const HttpResponse& response);
  absl::Status DecodeJsonBody(nlohmann::json json);

  std::optional<privacy::zarn::ZarnDataplaneResponse> zarn_dataplane_response_;
  std::optional<privacy::zarn::ZarnIkeResponse> ike_response_;
  absl::Status parsing_status_ =
      absl::UnknownError("Initialized, no parsing status set");
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_ADD_EGRESS_RESPONSE_H_
