/*
 * Exercises AnonymousTokensRsaBssaClient end to end against a test signer that holds the private
 * half of a fixed 2048-bit key. ValidKey builds a key description that Create accepts, NewClient
 * creates a client and pins its clock to kNow through the friend peer, Sign plays the service by
 * signing each blinded token, and VerifyToken checks a finished token independently of the client.
 * Table tests walk Create's and ProcessResponse's checks in order, each case breaking several
 * fields so that a reordered check would report a different error. Other tests cover the once-only
 * request, the validity window, the default clock and metadata binding.
 */
#include "anonymous_tokens/cpp/client/anonymous_tokens_rsa_bssa_client.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"
#include "anonymous_tokens/cpp/shared/proto_utils.h"
#include "anonymous_tokens/cpp/testing/rsa_blind_signer_for_testing.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace private_membership {
namespace anonymous_tokens {

// Declared a friend by the client, so tests can replace the private now_ clock after Create.
class AnonymousTokensRsaBssaClientTestPeer {
 public:
  static void SetClock(AnonymousTokensRsaBssaClient& client,
                       std::function<absl::Time()> now) {
    client.now_ = std::move(now);
  }
};

namespace {

using ::testing::StartsWith;

// The fixed instant the validity windows are built around; clients made by NewClient read it as
// their current time.
const absl::Time kNow = absl::FromUnixSeconds(1700000000);

// TimeToProto's result is dereferenced unchecked, so this helper only suits times that the proto
// format can hold.
google::protobuf::Timestamp Proto(absl::Time t) { return *TimeToProto(t); }

// The key is valid from an hour before kNow to an hour after, uses SHA-384 for both the signature
// hash and MGF1 with a 48-byte salt, and declares a 256-byte modulus to match the 2048-bit test
// key. VerifyToken relies on the same hash and salt choices.
RSABlindSignaturePublicKey ValidKey(bool public_metadata_support) {
  const RSAPrivateKey private_key = StrongRsa2048PrivateKeyForTesting();
  RSABlindSignaturePublicKey key;
  key.set_use_case("ZARN_NETWORK");
  key.set_key_version(1);
  key.set_serialized_public_key(PublicKeyOf(private_key).SerializeAsString());
  *key.mutable_key_validity_start_time() = Proto(kNow - absl::Hours(1));
  *key.mutable_expiration_time() = Proto(kNow + absl::Hours(1));
  key.set_sig_hash_type(AT_HASH_TYPE_SHA384);
  key.set_mask_gen_function(AT_MGF_SHA384);
  key.set_salt_length(48);
  key.set_key_size(256);
  key.set_message_mask_type(AT_MESSAGE_MASK_CONCAT);
  key.set_message_mask_size(32);
  key.set_public_metadata_support(public_metadata_support);
  return key;
}

// Copies both views into the proto, so the caller's strings need not outlive the call.
PlaintextMessageWithPublicMetadata Plaintext(absl::string_view message,
                                             absl::string_view metadata) {
  PlaintextMessageWithPublicMetadata plaintext;
  plaintext.set_plaintext_message(std::string(message));
  plaintext.set_public_metadata(std::string(metadata));
  return plaintext;
}

// A creation failure is recorded with EXPECT and the result is then dereferenced anyway, so a key
// that Create refuses ends the test here. The clock lambda captures now by value, so it keeps
// returning the same instant.
std::unique_ptr<AnonymousTokensRsaBssaClient> NewClient(
    const RSABlindSignaturePublicKey& key, absl::Time now = kNow) {
  absl::StatusOr<std::unique_ptr<AnonymousTokensRsaBssaClient>> client =
      AnonymousTokensRsaBssaClient::Create(key);
  EXPECT_TRUE(client.ok()) << client.status();
  AnonymousTokensRsaBssaClientTestPeer::SetClock(**client,
                                                 [now] { return now; });
  return *std::move(client);
}

// What the service does: signs every blinded token, under its metadata when the
// key binds metadata.
AnonymousTokensSignResponse Sign(const AnonymousTokensSignRequest& request,
                                 bool public_metadata_support) {
  // Each blinded token is echoed back as serialized_blinded_message, which is how the client finds
  // its blinding state. A new signer is built per token because the metadata it signs under can
  // differ from token to token.
  AnonymousTokensSignResponse response;
  for (const auto& blinded : request.blinded_tokens()) {
    std::optional<absl::string_view> metadata;
    if (public_metadata_support) metadata = blinded.public_metadata();
    absl::StatusOr<std::unique_ptr<RsaBlindSignerForTesting>> signer =
        RsaBlindSignerForTesting::New(StrongRsa2048PrivateKeyForTesting(),
                                      metadata);
    EXPECT_TRUE(signer.ok()) << signer.status();
    AnonymousTokensSignResponse::AnonymousToken* token =
        response.add_anonymous_tokens();
    token->set_use_case(blinded.use_case());
    token->set_key_version(blinded.key_version());
    token->set_public_metadata(blinded.public_metadata());
    token->set_serialized_blinded_message(blinded.serialized_token());
    token->set_serialized_token(*(*signer)->Sign(blinded.serialized_token()));
  }
  return response;
}

// The token checked the way a verifier of the service would: over mask ||
// plaintext, with the metadata exponent.
absl::Status VerifyToken(const RSABlindSignatureTokenWithInput& token,
                         bool public_metadata_support) {
  // Uses the public modulus and exponent of the test key. When metadata is bound, the exponent is
  // replaced by the one computed from that metadata, matching the 48-byte salt and SHA-384 choices
  // of ValidKey.
  const RSAPrivateKey key = StrongRsa2048PrivateKeyForTesting();
  bssl::UniquePtr<RSA> rsa = *CreatePublicKeyRSA(key.n(), key.e());
  bssl::UniquePtr<BIGNUM> n = *StringToBignum(key.n());
  bssl::UniquePtr<BIGNUM> e = *StringToBignum(key.e());
  std::optional<absl::string_view> metadata;
  if (public_metadata_support) {
    metadata = token.input().public_metadata();
    e = *ComputeFinalExponentUnderPublicMetadata(*n, *e, *metadata);
  }
  return RsaBlindSignatureVerify(
      48, EVP_sha384(), EVP_sha384(), rsa.get(), *n, *e, token.token().token(),
      token.token().message_mask() + token.input().plaintext_message(),
      metadata);
}

// The first plaintext's metadata contains zero bytes, so it is built with an explicit length.
// Blinded and final tokens are 256 bytes, the modulus size, and masks are 32 bytes as
// message_mask_size says. The two masks differ because each input gets its own.
TEST(AnonymousTokensRsaBssaClientTest, RoundTripWithMetadata) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  const std::vector<PlaintextMessageWithPublicMetadata> plaintexts = {
      Plaintext("blind:first",
                std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8)),
      Plaintext("second", "")};
  absl::StatusOr<AnonymousTokensSignRequest> request =
      client->CreateRequest(plaintexts);
  ASSERT_TRUE(request.ok()) << request.status();
  ASSERT_EQ(request->blinded_tokens_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(request->blinded_tokens(i).use_case(), "ZARN_NETWORK");
    EXPECT_EQ(request->blinded_tokens(i).key_version(), 1);
    EXPECT_EQ(request->blinded_tokens(i).public_metadata(),
              plaintexts[i].public_metadata());
    EXPECT_EQ(request->blinded_tokens(i).serialized_token().size(), 256u);
  }

  absl::StatusOr<std::vector<RSABlindSignatureTokenWithInput>> tokens =
      client->ProcessResponse(Sign(*request, true));
  ASSERT_TRUE(tokens.ok()) << tokens.status();
  ASSERT_EQ(tokens->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const RSABlindSignatureTokenWithInput& token = (*tokens)[i];
    EXPECT_EQ(token.input().SerializeAsString(),
              plaintexts[i].SerializeAsString());
    EXPECT_EQ(token.token().message_mask().size(), 32u);
    EXPECT_EQ(token.token().token().size(), 256u);
    EXPECT_TRUE(VerifyToken(token, true).ok());
  }
  EXPECT_NE((*tokens)[0].token().message_mask(),
            (*tokens)[1].token().message_mask());
}

// With metadata support off, the blinder ignores the metadata, but the request still carries it
// and ProcessResponse still compares it, so Sign must echo it even though it signs without it.
TEST(AnonymousTokensRsaBssaClientTest,
     RoundTripWithoutMetadataSupportStillCopiesTheMetadata) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(false));
  absl::StatusOr<AnonymousTokensSignRequest> request =
      client->CreateRequest({Plaintext("m", "md")});
  ASSERT_TRUE(request.ok()) << request.status();
  EXPECT_EQ(request->blinded_tokens(0).public_metadata(), "md");
  absl::StatusOr<std::vector<RSABlindSignatureTokenWithInput>> tokens =
      client->ProcessResponse(Sign(*request, false));
  ASSERT_TRUE(tokens.ok()) << tokens.status();
  EXPECT_TRUE(VerifyToken((*tokens)[0], false).ok());
}

// One Create failure: the change applied to a valid key, and the exact status Create must return.
struct CreateCase {
  const char* name;
  std::function<void(RSABlindSignaturePublicKey&)> change;
  absl::Status expected;
};

// Create's checks, in the order it makes them; each case also breaks what later
// checks look at, so a check that ran out of order would report the wrong
// failure.
TEST(AnonymousTokensRsaBssaClientTest, CreateRefusesBadKeysInOrder) {
  // Breaks every field Create checks at position from or later (2 version, 3 key size, 4 MGF, 5
  // signature hash, 6 salt, 7 mask size, 8 serialized key). Calling it one past a case's own check
  // means that a Create which tested a later field first would return that field's error instead.
  const auto later = [](RSABlindSignaturePublicKey& key, int from) {
    if (from <= 2) key.set_key_version(0);
    if (from <= 3) key.set_key_size(255);
    if (from <= 4) key.set_mask_gen_function(AT_TEST_MGF);
    if (from <= 5) key.set_sig_hash_type(AT_TEST_HASH_TYPE);
    if (from <= 6) key.set_salt_length(0);
    if (from <= 7) key.set_message_mask_size(0);
    if (from <= 8) key.set_serialized_public_key("\xff");
  };
  const std::vector<CreateCase> cases = {
      {"unknown use case",
       [&](auto& k) { k.set_use_case("NOT_A_USE_CASE"), later(k, 2); },
       absl::InvalidArgumentError("Invalid use case for public key.")},
      {"undefined use case",
       [&](auto& k) { k.set_use_case("ANONYMOUS_TOKENS_USE_CASE_UNDEFINED"); },
       absl::InvalidArgumentError("Invalid use case for public key.")},
      {"zero version", [&](auto& k) { k.set_key_version(0), later(k, 3); },
       absl::InvalidArgumentError("Key version cannot be zero or negative.")},
      {"negative version", [&](auto& k) { k.set_key_version(-1); },
       absl::InvalidArgumentError("Key version cannot be zero or negative.")},
      {"small key", [&](auto& k) { k.set_key_size(255), later(k, 4); },
       absl::InvalidArgumentError(
           "Key modulus size cannot be less than 256 bytes.")},
      {"undefined mgf",
       [&](auto& k) { k.set_mask_gen_function(AT_MGF_UNDEFINED), later(k, 5); },
       absl::InvalidArgumentError("Unknown or unacceptable mgf1 hash.")},
      {"test mgf", [&](auto& k) { k.set_mask_gen_function(AT_TEST_MGF); },
       absl::InvalidArgumentError("Unknown or unacceptable mgf1 hash.")},
      {"undefined hash",
       [&](auto& k) {
         k.set_sig_hash_type(AT_HASH_TYPE_UNDEFINED), later(k, 6);
       },
       absl::InvalidArgumentError("Unknown or unacceptable signature hash.")},
      {"test hash", [&](auto& k) { k.set_sig_hash_type(AT_TEST_HASH_TYPE); },
       absl::InvalidArgumentError("Unknown or unacceptable signature hash.")},
      {"zero salt", [&](auto& k) { k.set_salt_length(0), later(k, 7); },
       absl::InvalidArgumentError("Non-positive salt length is not allowed.")},
      {"negative salt", [&](auto& k) { k.set_salt_length(-1); },
       absl::InvalidArgumentError("Non-positive salt length is not allowed.")},
      {"salt above the modulus",
       [&](auto& k) { k.set_salt_length(257), later(k, 7); },
       absl::InvalidArgumentError(
           "Salt length cannot be larger than the key modulus size.")},
      {"salt beyond 32 bits",
       [&](auto& k) { k.set_salt_length((int64_t{1} << 32) + 48); },
       absl::InvalidArgumentError(
           "Salt length cannot be larger than the key modulus size.")},
      {"zero mask size",
       [&](auto& k) { k.set_message_mask_size(0), later(k, 8); },
       absl::InvalidArgumentError("Message mask size must be positive.")},
      {"malformed key", [&](auto& k) { k.set_serialized_public_key("\xff"); },
       absl::InvalidArgumentError("Public key is malformed.")},
      {"key size mismatch", [&](auto& k) { k.set_key_size(257); },
       absl::InvalidArgumentError("Public key size does not match key size.")},
  };
  // Worked case: "zero version" also calls later(k, 3), which shrinks the key to 255 bytes and
  // breaks the MGF, hash, salt, mask size and serialized key, yet the expected error is still the
  // version's. Likewise, "salt beyond 32 bits" exceeds int32 range and is refused with the
  // modulus-size message.
  for (const CreateCase& c : cases) {
    RSABlindSignaturePublicKey key = ValidKey(true);
    c.change(key);
    EXPECT_EQ(AnonymousTokensRsaBssaClient::Create(key).status(), c.expected)
        << c.name;
  }
}

// With both times cleared the key is valid at kNow, so the failure can only come from the hash,
// which Create passed because only undefined and test values are screened there.
TEST(AnonymousTokensRsaBssaClientTest, CreateLetsUnusualButHarmlessValuesPass) {
  // Only the undefined and test hash values are refused at creation; the
  // request then finds the rest.
  RSABlindSignaturePublicKey key = ValidKey(true);
  key.set_sig_hash_type(static_cast<HashType>(7));
  key.clear_key_validity_start_time();
  key.clear_expiration_time();
  std::unique_ptr<AnonymousTokensRsaBssaClient> client = NewClient(key);
  EXPECT_EQ(client->CreateRequest({Plaintext("m", "")}).status(),
            absl::InvalidArgumentError("Unknown hash type."));

  // A mask the client does not support also passes creation.
  key = ValidKey(true);
  // The XOR mask type also passes Create and is refused only once CreateRequest builds a mask.
  key.set_message_mask_type(AT_MESSAGE_MASK_XOR);
  EXPECT_EQ(NewClient(key)->CreateRequest({Plaintext("m", "")}).status(),
            absl::InvalidArgumentError(
                "Undefined or unsupported message mask type."));
}

// After one successful request, every further non-empty request is refused whatever its inputs,
// because the client keeps the first request's blinding state.
TEST(AnonymousTokensRsaBssaClientTest, RequestOncePerClient) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  EXPECT_EQ(client->CreateRequest({}).status(),
            absl::InvalidArgumentError("Cannot create an empty request."));
  ASSERT_TRUE(client->CreateRequest({Plaintext("m", "")}).ok());
  EXPECT_EQ(client->CreateRequest({Plaintext("other", "x")}).status(),
            absl::FailedPreconditionError(
                "Blind signature request already created."));
  // The emptiness check comes first.
  EXPECT_EQ(client->CreateRequest({}).status(),
            absl::InvalidArgumentError("Cannot create an empty request."));
}

// The four cases trace the boundaries: one second before the start is refused, the start itself is
// accepted, one nanosecond before expiration is accepted, and the expiration instant is refused.
TEST(AnonymousTokensRsaBssaClientTest,
     KeyIsUsableFromStartInclusiveToExpirationExclusive) {
  RSABlindSignaturePublicKey key = ValidKey(true);
  *key.mutable_key_validity_start_time() = Proto(kNow);
  *key.mutable_expiration_time() = Proto(kNow + absl::Hours(1));
  struct Case {
    absl::Time now;
    absl::Status expected;
  } cases[] = {
      {kNow - absl::Seconds(1),
       absl::FailedPreconditionError("Key is not valid yet.")},
      {kNow, absl::OkStatus()},
      {kNow + absl::Hours(1) - absl::Nanoseconds(1), absl::OkStatus()},
      {kNow + absl::Hours(1),
       absl::FailedPreconditionError("Key is already expired.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        NewClient(key, c.now)->CreateRequest({Plaintext("m", "")}).status(),
        c.expected)
        << c.now;
  }

  // Without an expiration the key never expires; without a start it is valid
  // from the epoch.
  key.clear_expiration_time();
  key.clear_key_validity_start_time();
  EXPECT_TRUE(NewClient(key, absl::FromUnixSeconds(253402300000))
                  ->CreateRequest({Plaintext("m", "")})
                  .ok());

  // A timestamp out of range is reported as it is.
  key.mutable_key_validity_start_time()->set_nanos(-1);
  EXPECT_EQ(NewClient(key)->CreateRequest({Plaintext("m", "")}).status(),
            absl::InvalidArgumentError("nanos=-1"));
}

// Without SetClock the client reads absl::Now, so a start time an hour after the real present
// makes the key not yet valid.
TEST(AnonymousTokensRsaBssaClientTest, RealClockIsUsedByDefault) {
  RSABlindSignaturePublicKey key = ValidKey(true);
  *key.mutable_key_validity_start_time() = Proto(absl::Now() + absl::Hours(1));
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      *AnonymousTokensRsaBssaClient::Create(key);
  EXPECT_EQ(client->CreateRequest({Plaintext("m", "")}).status(),
            absl::FailedPreconditionError("Key is not valid yet."));
}

// Matches the code and a message prefix, because some blinder messages carry details after a fixed
// prefix.
struct ResponseCase {
  const char* name;
  std::function<void(AnonymousTokensSignResponse&)> change;
  absl::StatusCode code;
  std::string message_prefix;
};

// ProcessResponse's checks in their order: every case starts from a valid
// two-token response and breaks one thing of the first token, plus, where it
// can, something that a later check would catch.
TEST(AnonymousTokensRsaBssaClientTest,
     ProcessResponseRefusesBadResponsesInOrder) {
  // Worked cases: "one token too many" copies token 0 to make three, and the count check fires
  // before the repeat check. "public metadata" also shortens the signature, which Unblind would
  // refuse as Internal, but the metadata check comes first. A 5-byte signature against a 256-byte
  // modulus fails in Unblind. 256 bytes of 0x01 unblind but fail PSS verification.
  const std::vector<ResponseCase> cases = {
      {"no tokens", [](auto& r) { r.clear_anonymous_tokens(); },
       absl::StatusCode::kInvalidArgument, "Cannot process an empty response."},
      {"one token too few",
       [](auto& r) { r.mutable_anonymous_tokens()->RemoveLast(); },
       absl::StatusCode::kInvalidArgument,
       "Response is missing some requested tokens."},
      {"one token too many",
       [](auto& r) { *r.add_anonymous_tokens() = r.anonymous_tokens(0); },
       absl::StatusCode::kInvalidArgument,
       "Response is missing some requested tokens."},
      {"use case",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_use_case("TEST_USE_CASE");
         r.mutable_anonymous_tokens(0)->set_key_version(2);
       },
       absl::StatusCode::kInvalidArgument,
       "Use case does not match public key."},
      {"key version",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_key_version(2);
         r.mutable_anonymous_tokens(0)->clear_serialized_blinded_message();
       },
       absl::StatusCode::kInvalidArgument,
       "Key version does not match public key."},
      {"empty blinded message",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->clear_serialized_blinded_message();
         r.mutable_anonymous_tokens(0)->clear_serialized_token();
       },
       absl::StatusCode::kInvalidArgument,
       "Blinded message that was sent in request cannot be empty in response."},
      {"empty token",
       [](auto& r) { r.mutable_anonymous_tokens(0)->clear_serialized_token(); },
       absl::StatusCode::kInvalidArgument,
       "Blinded anonymous token (serialized_token) in response cannot be "
       "empty."},
      {"repeated blinded message",
       [](auto& r) { *r.mutable_anonymous_tokens(1) = r.anonymous_tokens(0); },
       absl::StatusCode::kInvalidArgument,
       "Blinded message was repeated in the response."},
      {"unrequested blinded message",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_serialized_blinded_message(
             std::string(256, '\x01'));
         r.mutable_anonymous_tokens(0)->set_public_metadata("changed");
       },
       absl::StatusCode::kInvalidArgument,
       "Response has some tokens for some blinded messages that were not "
       "requested."},
      {"public metadata",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_public_metadata("changed");
         r.mutable_anonymous_tokens(0)->set_serialized_token("short");
       },
       absl::StatusCode::kInvalidArgument,
       "Response public metadata does not match input."},
      {"signature of the wrong size",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_serialized_token("short");
       },
       absl::StatusCode::kInternal,
       "Expected blind signature size = 256 actual blind signature size = 5 "
       "bytes."},
      {"signature that does not verify",
       [](auto& r) {
         r.mutable_anonymous_tokens(0)->set_serialized_token(
             std::string(256, '\x01'));
       },
       absl::StatusCode::kInvalidArgument, "PSS padding verification failed: "},
  };
  // Each case gets a new client and request, because a client takes only one request and its
  // blinders unblind only once.
  for (const ResponseCase& c : cases) {
    std::unique_ptr<AnonymousTokensRsaBssaClient> client =
        NewClient(ValidKey(true));
    absl::StatusOr<AnonymousTokensSignRequest> request = client->CreateRequest(
        {Plaintext("first", "md1"), Plaintext("second", "md2")});
    ASSERT_TRUE(request.ok()) << request.status();
    AnonymousTokensSignResponse response = Sign(*request, true);
    c.change(response);
    absl::Status status = client->ProcessResponse(response).status();
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status;
    EXPECT_THAT(std::string(status.message()), StartsWith(c.message_prefix))
        << c.name;
  }
}

// A fresh client has an empty map, so even an empty response hits the precondition before the
// empty-response check.
TEST(AnonymousTokensRsaBssaClientTest, ProcessResponseNeedsARequest) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  EXPECT_EQ(
      client->ProcessResponse(AnonymousTokensSignResponse()).status(),
      absl::FailedPreconditionError(
          "A valid Blind signature request was not created before calling "
          "RetrieveAnonymousTokensFromSignResponse."));
}

// The first call unblinds with every blinder. The map still holds them, so the second call gets
// past ProcessResponse's own checks and fails inside Unblind.
TEST(AnonymousTokensRsaBssaClientTest, AResponseIsProcessedOnce) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  const AnonymousTokensSignResponse response =
      Sign(*client->CreateRequest({Plaintext("m", "md")}), true);
  ASSERT_TRUE(client->ProcessResponse(response).ok());
  EXPECT_EQ(client->ProcessResponse(response).status(),
            absl::FailedPreconditionError(
                "RsaBlinder is in wrong state to unblind signature."));
}

// Signed without the metadata exponent, the signature still unblinds but fails the PSS check
// inside ProcessResponse, so no token is returned.
TEST(AnonymousTokensRsaBssaClientTest, SignatureUnderOtherMetadataFails) {
  // The service signing without the metadata gives a signature that the client
  // refuses.
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  absl::Status status =
      client
          ->ProcessResponse(
              Sign(*client->CreateRequest({Plaintext("m", "md")}), false))
          .status();
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(status.message()),
              StartsWith("PSS padding verification failed: "));
}

TEST(AnonymousTokensRsaBssaClientTest, VerifyIsNotImplemented) {
  std::unique_ptr<AnonymousTokensRsaBssaClient> client =
      NewClient(ValidKey(true));
  EXPECT_EQ(client->Verify(ValidKey(true), RSABlindSignatureToken(),
                           PlaintextMessageWithPublicMetadata()),
            absl::UnimplementedError("Verify not implemented yet."));
}

}  // namespace
}  // namespace anonymous_tokens
}  // namespace private_membership
