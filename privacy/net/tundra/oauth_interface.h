#ifndef PRIVACY_NET_TUNDRA_OAUTH_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_OAUTH_INTERFACE_H_

#include <string>

#include "absl/status/statusor.h"
#include "privacy/net/attestation/proto/attestation.pb.h"

namespace privacy::tundra {

// The platform's account tokens. Both calls block the calling engine thread,
// which may hold engine mutexes: implementations must never wait for an engine
// looper or call back into the engine.
class OAuthInterface {
 public:
  virtual ~OAuthInterface() = default;

  // The current OAuth access token.
  virtual absl::StatusOr<std::string> GetOAuthToken() = 0;

  // The platform's proof of device integrity over a service-issued nonce.
  virtual absl::StatusOr<privacy::zarn::AttestationData> GetAttestationData(
      const std::string& nonce) = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_OAUTH_INTERFACE_H_
