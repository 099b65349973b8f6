/*
 * Exercises AuthCrypto with the shared 2048-bit test key. The tests cover the shape and randomness
 * of the token message and a full round trip: blind, sign with the private half, unblind, and
 * verify on its own. They also cover reblinding when the key is set again, and a hash taken over
 * the exact PEM text. Refused keys must leave no state, and each unblinding failure must return
 * nullopt with its log line.
 */
#include "privacy/net/tundra/crypto/auth_crypto.h"

#include <set>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_replace.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "gtest/gtest.h"
#include "openssl/sha.h"
#include "privacy/net/tundra/crypto/crypto_test_keys.h"
#include "testing/log_capture.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

using ::private_membership::anonymous_tokens::GenerateRsaPrivateKeyForTesting;
using ::private_membership::anonymous_tokens::kStrongRsa2048PublicKeyPem;
using ::private_membership::anonymous_tokens::PublicKeyOf;
using ::private_membership::anonymous_tokens::PublicKeyPemForTesting;
using ::private_membership::anonymous_tokens::RSAPublicKey;

// Returns the raw 32-byte digest, the same form public_key_hash() keeps.
std::string Sha256(absl::string_view text) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// What the service does with the Base64 blinded token: the raw private
// operation.
std::string ServiceSignature(const AuthCrypto& auth) {
  std::string blinded;
  // Dereferences the token, so it may only be called after a key has been set.
  EXPECT_TRUE(absl::Base64Unescape(*auth.GetUlmetBlindToken(), &blinded));
  // Signs with the private half of kStrongRsa2048PublicKeyPem, so unblinding and verification of
  // the result succeed.
  return *(*RsaFdhBlindSigner::New(TestRsaPrivateKey()))->Sign(blinded);
}

TEST(AuthCryptoTest, OriginalMessageIsBlindAnd32Letters) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // A new object on each pass, so each draws its own message.
    AuthCrypto auth{TundraConfig()};
    const std::string& message = auth.original_message();
    // 38 is the 6 bytes of "blind:" plus 32 letters.
    ASSERT_EQ(message.size(), 38u);
    EXPECT_EQ(message.substr(0, 6), "blind:");
    for (char c : message.substr(6))
      EXPECT_TRUE(absl::ascii_isalpha(c)) << message;
    seen.insert(message);
  }
  // All 20 messages must differ; with about 182 bits each, a repeat would point to a broken random
  // source.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AuthCryptoTest, FullTokenRoundTrip) {
  AuthCrypto auth{TundraConfig()};
  // Before any key is set, both the token and the hash are empty.
  EXPECT_EQ(auth.GetUlmetBlindToken(), std::nullopt);
  EXPECT_TRUE(auth.public_key_hash().empty());

  ASSERT_TRUE(auth.SetBlindingPublicKey(kStrongRsa2048PublicKeyPem).ok());
  std::optional<std::string> token = auth.GetUlmetBlindToken();
  ASSERT_TRUE(token.has_value());
  // 256 bytes make 86 groups of up to 3 bytes, and 86 times 4 gives 344 characters with padding.
  EXPECT_EQ(token->size(), 344u) << "Base64 of 256 bytes";
  EXPECT_EQ(auth.public_key_hash(), Sha256(kStrongRsa2048PublicKeyPem));

  std::optional<std::string> unblinded =
      auth.GetHalvaneUnblindedToken(ServiceSignature(auth));
  ASSERT_TRUE(unblinded.has_value());
  std::string signature;
  ASSERT_TRUE(absl::Base64Unescape(*unblinded, &signature));
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  // A separate verifier and context check the result, so the test does not lean only on
  // AuthCrypto's own verification.
  EXPECT_TRUE((*RsaFdhVerifier::New(TestRsaPublicKey()))
                  ->Verify(auth.original_message(), signature, ctx.get())
                  .ok());
}

TEST(AuthCryptoTest, SettingTheKeyAgainBlindsAfresh) {
  AuthCrypto auth{TundraConfig()};
  ASSERT_TRUE(auth.SetBlindingPublicKey(kStrongRsa2048PublicKeyPem).ok());
  const std::string first = *auth.GetUlmetBlindToken();
  const std::string message = auth.original_message();
  ASSERT_TRUE(auth.SetBlindingPublicKey(kStrongRsa2048PublicKeyPem).ok());
  // The fresh blinding factor changes the blinded bytes while the message stays the same.
  EXPECT_NE(*auth.GetUlmetBlindToken(), first);
  EXPECT_EQ(auth.original_message(), message);
  // A signature over the new blinding still unblinds, which shows the replaced blinder is the one
  // in use.
  EXPECT_TRUE(
      auth.GetHalvaneUnblindedToken(ServiceSignature(auth)).has_value());
}

TEST(AuthCryptoTest, HashCoversThePemTextAsGiven) {
  AuthCrypto auth{TundraConfig()};
  // CRLF text still parses as a key, yet it must hash differently from the LF original.
  const std::string crlf =
      absl::StrReplaceAll(kStrongRsa2048PublicKeyPem, {{"\n", "\r\n"}});
  ASSERT_TRUE(auth.SetBlindingPublicKey(crlf).ok());
  EXPECT_EQ(auth.public_key_hash(), Sha256(crlf));
  EXPECT_NE(auth.public_key_hash(), Sha256(kStrongRsa2048PublicKeyPem));
}

struct KeyCase {
  const char* name;
  std::string pem;
  absl::StatusCode code;
  const char* message;  // exact, or empty to check the code only
};

TEST(AuthCryptoTest, RefusedKeysKeepNothing) {
  RSAPublicKey small_exponent =
      PublicKeyOf(private_membership::anonymous_tokens::
                      StrongRsa2048PrivateKeyForTesting());
  // Exponent 3 keeps the strong modulus, so only the exponent check can refuse it.
  small_exponent.set_e(std::string("\x03", 1));
  const std::vector<KeyCase> cases = {
      {"not a key", "hello", absl::StatusCode::kFailedPrecondition,
       "RSA public key is null"},
      {"empty", "", absl::StatusCode::kFailedPrecondition,
       "RSA public key is null"},
      {"1024-bit modulus",
       PublicKeyPemForTesting(
           PublicKeyOf(GenerateRsaPrivateKeyForTesting(1024))),
       absl::StatusCode::kInvalidArgument, ""},
      {"exponent 3", PublicKeyPemForTesting(small_exponent),
       absl::StatusCode::kInvalidArgument, ""},
  };
  for (const KeyCase& c : cases) {
    // Captured per case, so the log check sees only this case's output.
    vt_testing::ScopedLogCapture logs;
    AuthCrypto auth{TundraConfig()};
    absl::Status status = auth.SetBlindingPublicKey(c.pem);
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status;
    // An empty message means the error text comes from the key checks and only its code is
    // compared.
    if (*c.message != '\0') {
      EXPECT_EQ(status.message(), c.message) << c.name;
    }
    // Only the parse failure logs; the size and exponent refusals return without logging.
    if (c.code == absl::StatusCode::kFailedPrecondition) {
      EXPECT_TRUE(logs.Contains("RSA public key is null"));
    }
    // Whatever the cause, a refused key must leave neither a token nor a hash behind.
    EXPECT_EQ(auth.GetUlmetBlindToken(), std::nullopt) << c.name;
    EXPECT_TRUE(auth.public_key_hash().empty()) << c.name;
  }
}

TEST(AuthCryptoTest, UnblindingFailuresAreEmptyAndLogged) {
  vt_testing::ScopedLogCapture logs;
  AuthCrypto auth{TundraConfig()};
  // With no key set, the null-blinder path answers before the signature's length is even looked
  // at.
  EXPECT_EQ(auth.GetHalvaneUnblindedToken(std::string(256, '\x01')),
            std::nullopt);
  EXPECT_TRUE(logs.Contains("blinder_ is null"));

  ASSERT_TRUE(auth.SetBlindingPublicKey(kStrongRsa2048PublicKeyPem).ok());
  // One byte short of the 256-byte modulus, so Unblind itself fails.
  EXPECT_EQ(auth.GetHalvaneUnblindedToken(std::string(255, '\x01')),
            std::nullopt);
  EXPECT_TRUE(logs.Contains(
      "Unblinding failed: INTERNAL: Expected = 256 got = 255 bytes."));

  // The right length but not a real signature, so unblinding succeeds and verification fails.
  EXPECT_EQ(auth.GetHalvaneUnblindedToken(std::string(256, '\x01')),
            std::nullopt);
  EXPECT_TRUE(
      logs.Contains("Verify of original_message_ failed: INVALID_ARGUMENT: "
                    "Verification failed."));
}

}  // namespace
}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
