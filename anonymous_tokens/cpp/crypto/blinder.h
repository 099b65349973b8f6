#ifndef ANONYMOUS_TOKENS_CPP_CRYPTO_BLINDER_H_
#define ANONYMOUS_TOKENS_CPP_CRYPTO_BLINDER_H_

#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace private_membership {
namespace anonymous_tokens {

// The client side of one blind signature: blinds a message, then unblinds the
// signature the signer returns.
class Blinder {
 public:
  virtual absl::StatusOr<std::string> Blind(absl::string_view message) = 0;
  virtual absl::StatusOr<std::string> Unblind(
      absl::string_view blind_signature) = 0;
  virtual ~Blinder() = default;
};

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CRYPTO_BLINDER_H_
