/*
 * Issues and redeems RSA blind signatures for one key. Create screens the key's parameters in a
 * fixed order and parses its public key. CreateRequest masks and blinds each plaintext with its
 * own mask and RsaBlinder and records them in blinding_info_map_. ProcessResponse matches each
 * signed token back to that record, unblinds it and verifies the signature over mask and
 * plaintext. The map, filled by the single successful CreateRequest, is the only state the two
 * calls share, so they must run in that order; now_ supplies the clock for the key's validity
 * window.
 */
#include "anonymous_tokens/cpp/client/anonymous_tokens_rsa_bssa_client.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "anonymous_tokens/cpp/crypto/anonymous_tokens_pb_openssl_converters.h"
#include "anonymous_tokens/cpp/shared/proto_utils.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// Measured in bytes; 256 bytes is a 2048-bit modulus.
constexpr int64_t kMinKeySizeBytes = 256;

}  // namespace

// Each check returns on the first failure, so this order is the order in which errors are
// reported. Only the undefined and test hash and MGF values are screened here, so other unusable
// values surface later in CreateRequest.
absl::StatusOr<std::unique_ptr<AnonymousTokensRsaBssaClient>>
AnonymousTokensRsaBssaClient::Create(
    const RSABlindSignaturePublicKey& public_key) {
  if (!ParseUseCase(public_key.use_case()).ok()) {
    return absl::InvalidArgumentError("Invalid use case for public key.");
  }
  if (public_key.key_version() <= 0) {
    return absl::InvalidArgumentError(
        "Key version cannot be zero or negative.");
  }
  if (public_key.key_size() < kMinKeySizeBytes) {
    return absl::InvalidArgumentError(
        "Key modulus size cannot be less than 256 bytes.");
  }
  if (public_key.mask_gen_function() == AT_MGF_UNDEFINED ||
      public_key.mask_gen_function() == AT_TEST_MGF) {
    return absl::InvalidArgumentError("Unknown or unacceptable mgf1 hash.");
  }
  if (public_key.sig_hash_type() == AT_HASH_TYPE_UNDEFINED ||
      public_key.sig_hash_type() == AT_TEST_HASH_TYPE) {
    return absl::InvalidArgumentError(
        "Unknown or unacceptable signature hash.");
  }
  if (public_key.salt_length() <= 0) {
    return absl::InvalidArgumentError(
        "Non-positive salt length is not allowed.");
  }
  // The salt length travels to the blinder as 32 bits and can never exceed the
  // encoded message; refusing it here keeps a wrapped or oversized value from
  // reaching the padding functions, which give small negative values special
  // meanings.
  if (public_key.salt_length() > std::numeric_limits<int32_t>::max() ||
      public_key.salt_length() > public_key.key_size()) {
    return absl::InvalidArgumentError(
        "Salt length cannot be larger than the key modulus size.");
  }
  if (public_key.message_mask_size() <= 0) {
    return absl::InvalidArgumentError("Message mask size must be positive.");
  }
  // The modulus must be exactly key_size bytes long; a 2048-bit key has 256, so a key_size of 257
  // with that key is refused.
  RSAPublicKey rsa_public_key;
  if (!rsa_public_key.ParseFromString(public_key.serialized_public_key())) {
    return absl::InvalidArgumentError("Public key is malformed.");
  }
  if (static_cast<int64_t>(rsa_public_key.n().size()) !=
      public_key.key_size()) {
    return absl::InvalidArgumentError(
        "Public key size does not match key size.");
  }
  return std::unique_ptr<AnonymousTokensRsaBssaClient>(
      new AnonymousTokensRsaBssaClient(public_key));
}

absl::StatusOr<AnonymousTokensSignRequest>
AnonymousTokensRsaBssaClient::CreateRequest(
    const std::vector<PlaintextMessageWithPublicMetadata>& inputs) {
  // The empty check comes before the once-only check, so an empty input gets InvalidArgument even
  // after a request exists.
  if (inputs.empty())
    return absl::InvalidArgumentError("Cannot create an empty request.");
  if (!blinding_info_map_.empty()) {
    return absl::FailedPreconditionError(
        "Blind signature request already created.");
  }

  // A single clock reading judges every input. The window includes its start and excludes its
  // expiration, an unset start reads as the default timestamp, and an expiration is checked only
  // when present.
  const absl::Time now = now_();
  absl::StatusOr<absl::Time> start_time =
      TimeFromProto(public_key_.key_validity_start_time());
  if (!start_time.ok()) return start_time.status();
  if (now < *start_time)
    return absl::FailedPreconditionError("Key is not valid yet.");
  if (public_key_.has_expiration_time()) {
    absl::StatusOr<absl::Time> expiration_time =
        TimeFromProto(public_key_.expiration_time());
    if (!expiration_time.ok()) return expiration_time.status();
    if (now >= *expiration_time)
      return absl::FailedPreconditionError("Key is already expired.");
  }

  // Only the serialized key is kept in public_key_, so it is parsed again here.
  RSAPublicKey rsa_public_key;
  if (!rsa_public_key.ParseFromString(public_key_.serialized_public_key())) {
    return absl::InvalidArgumentError("Public key is malformed.");
  }

  AnonymousTokensSignRequest request;
  for (const PlaintextMessageWithPublicMetadata& input : inputs) {
    absl::StatusOr<std::string> mask = GenerateMask(public_key_);
    if (!mask.ok()) return mask.status();
    const std::string masked_message =
        MaskMessageConcat(*mask, input.plaintext_message());

    // Metadata reaches the blinder only when the key supports it, but it is copied into the token
    // either way, and ProcessResponse compares it either way.
    std::optional<absl::string_view> public_metadata;
    if (public_key_.public_metadata_support())
      public_metadata = input.public_metadata();

    absl::StatusOr<const EVP_MD*> sig_hash =
        ProtoHashTypeToEVPDigest(public_key_.sig_hash_type());
    if (!sig_hash.ok()) return sig_hash.status();
    absl::StatusOr<const EVP_MD*> mgf1_hash =
        ProtoMaskGenFunctionToEVPDigest(public_key_.mask_gen_function());
    if (!mgf1_hash.ok()) return mgf1_hash.status();

    // Create has already held the salt length within int32 range, so this narrowing cannot change
    // its value.
    absl::StatusOr<std::unique_ptr<RsaBlinder>> rsa_blinder = RsaBlinder::New(
        rsa_public_key.n(), rsa_public_key.e(), *sig_hash, *mgf1_hash,
        static_cast<int32_t>(public_key_.salt_length()), public_metadata);
    if (!rsa_blinder.ok()) return rsa_blinder.status();
    absl::StatusOr<std::string> blinded_message =
        (*rsa_blinder)->Blind(masked_message);
    if (!blinded_message.ok()) return blinded_message.status();

    // The blinded message is both the token sent to the service and the map key. The service
    // echoes it back as serialized_blinded_message, which is how ProcessResponse finds each input.
    AnonymousTokensSignRequest::BlindedToken* blinded_token =
        request.add_blinded_tokens();
    blinded_token->set_use_case(public_key_.use_case());
    blinded_token->set_key_version(public_key_.key_version());
    blinded_token->set_serialized_token(*blinded_message);
    blinded_token->set_public_metadata(input.public_metadata());

    // The mask is kept so that mask and plaintext can be rebuilt for verification, and the blinder
    // keeps the state needed to unblind.
    blinding_info_map_[*blinded_message] =
        BlindingInfo{input, *std::move(mask), *std::move(rsa_blinder)};
  }
  return request;
}

absl::StatusOr<std::vector<RSABlindSignatureTokenWithInput>>
AnonymousTokensRsaBssaClient::ProcessResponse(
    const AnonymousTokensSignResponse& response) {
  // The map is not cleared after a response, so a second call passes this check and then fails
  // when a blinder refuses to unblind again.
  if (blinding_info_map_.empty()) {
    return absl::FailedPreconditionError(
        "A valid Blind signature request was not created before calling "
        "RetrieveAnonymousTokensFromSignResponse.");
  }
  if (response.anonymous_tokens().empty()) {
    return absl::InvalidArgumentError("Cannot process an empty response.");
  }
  // Equal counts, no repeated blinded message and every message found in the map together mean
  // that each requested token is answered exactly once. With two tokens requested, a duplicated
  // third token fails here, before the repeat check runs.
  if (static_cast<size_t>(response.anonymous_tokens_size()) !=
      blinding_info_map_.size()) {
    return absl::InvalidArgumentError(
        "Response is missing some requested tokens.");
  }

  std::vector<RSABlindSignatureTokenWithInput> tokens;
  absl::flat_hash_set<std::string> seen_blinded_messages;
  for (const AnonymousTokensSignResponse::AnonymousToken& token :
       response.anonymous_tokens()) {
    // Tokens are returned in response order, and the first failing token ends the call with none
    // returned.
    if (token.use_case() != public_key_.use_case()) {
      return absl::InvalidArgumentError("Use case does not match public key.");
    }
    if (token.key_version() != public_key_.key_version()) {
      return absl::InvalidArgumentError(
          "Key version does not match public key.");
    }
    if (token.serialized_blinded_message().empty()) {
      return absl::InvalidArgumentError(
          "Blinded message that was sent in request cannot be empty in "
          "response.");
    }
    if (token.serialized_token().empty()) {
      return absl::InvalidArgumentError(
          "Blinded anonymous token (serialized_token) in response cannot be "
          "empty.");
    }
    if (!seen_blinded_messages.insert(token.serialized_blinded_message())
             .second) {
      return absl::InvalidArgumentError(
          "Blinded message was repeated in the response.");
    }
    auto it = blinding_info_map_.find(token.serialized_blinded_message());
    if (it == blinding_info_map_.end()) {
      return absl::InvalidArgumentError(
          "Response has some tokens for some blinded messages that were not "
          "requested.");
    }
    BlindingInfo& info = it->second;
    if (token.public_metadata() != info.input.public_metadata()) {
      return absl::InvalidArgumentError(
          "Response public metadata does not match input.");
    }

    // Unblinding yields a signature over mask and plaintext, which is then checked against the
    // same concatenation that was blinded.
    absl::StatusOr<std::string> signature =
        info.rsa_blinder->Unblind(token.serialized_token());
    if (!signature.ok()) return signature.status();
    if (absl::Status verified = info.rsa_blinder->Verify(
            *signature,
            MaskMessageConcat(info.mask, info.input.plaintext_message()));
        !verified.ok()) {
      return verified;
    }

    RSABlindSignatureTokenWithInput& token_with_input = tokens.emplace_back();
    *token_with_input.mutable_input() = info.input;
    token_with_input.mutable_token()->set_token(*std::move(signature));
    token_with_input.mutable_token()->set_message_mask(info.mask);
  }
  return tokens;
}

absl::Status AnonymousTokensRsaBssaClient::Verify(
    const RSABlindSignaturePublicKey& public_key,
    const RSABlindSignatureToken& token,
    const PlaintextMessageWithPublicMetadata& input) {
  return absl::UnimplementedError("Verify not implemented yet.");
}

}  // namespace anonymous_tokens
}  // namespace private_membership
