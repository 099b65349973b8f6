/*
 * Tests the blind, sign and unblind round trip against known answers for a shared test key. It
 * then covers the failure paths of the verifier, blinder and signer, and checks that repeated
 * operations on one BN_CTX keep working. The fixture builds a signer and a verifier from the test
 * key pair and one context that every call uses.
 */
#include "privacy/net/tundra/crypto/rsa_fdh_blinder.h"

#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "openssl/err.h"
#include "privacy/net/tundra/crypto/crypto_test_keys.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

// For the shared test key and the message below, computed with an independent
// SHAKE256 and modular exponentiation: FDH(m) = SHAKE256(m) read to 320 bytes
// mod n, and its signature FDH(m)^d mod n.
constexpr char kMessage[] = "blind:abcdefghijklmnopqrstuvwxyzABCDEF";
constexpr char kFdhHex[] =
    "5474aa8573d876c9b422cdf231b79a493847959d3e05695ba1036d2256c5151cf152ac2a63"
    "6aab416d25afd951174a48e17b"
    "6ca679e088bd18015afc31cd794dccac313b0bec0afee1974432e90d8b5624788a5c6e1858"
    "1e8da9cb95d749e8190001f294"
    "a93a654c1e975ebda204b2737bbaa7eda25f80315b7856bf4425685367fd12568e100bedbd"
    "9c86a197361ae0e25773109a23"
    "4dfcb1f0ca3cd5e0d67af4452577e03b1fe0451cb6bbe6bf6e1e30666ba0ce9276847e099c"
    "76b2df154a10b123f735f3c25b"
    "e1b08bd3fb79da0a00c5b36d1dfe8ae5db31709cf462184d4cb63abd33d53821398b4e0a40"
    "04a9dd2cd04f1abde02b1d10e7"
    "5fe076a80b53";
constexpr char kSignatureHex[] =
    "4b732a352b3110a7372ebc88bdb38a3439af2d4068f3da52acebce9501ee7358539eaae572"
    "dbd203f75caacc06fc2bc13fb7"
    "39adb5c2201054f4f2887b543fdb978f6340f9dde01a6008ee0551b60e370e168e7ebea8e7"
    "589c3debced440bd608c549979"
    "223a7d3b255f8a2ad0a0a694de3b4465524e9304d7145662a1fc2af053bdf321a2ea14604f"
    "f23842db7f46e55931c7ccfae9"
    "1fd11995ddf19a63cbaa68f5bfefd788094eabafb3b152e49915fcdf9d27b53ddb50401a15"
    "ca5f9a863ccdf54dde7659b0fc"
    "4a4d702ffc659afdd5436343b98fc21b9ed348afd929bed79d04bc26929547d247892973d5"
    "7b3f15a009a445c9c9af3f7c48"
    "a61d8ed5283e";

// Dereferencing the StatusOr values in the member initialisers assumes the test keys convert.
class RsaFdhBlinderTest : public testing::Test {
 protected:
  bssl::UniquePtr<RSA> PublicRsa() {
    return *::crypto::tink::internal::RsaPublicKeyToRsa(TestRsaPublicKey());
  }

  // Each call builds a fresh RSA object because Blind takes ownership of its key.
  std::unique_ptr<RsaFdhBlinder> Blind(absl::string_view message) {
    absl::StatusOr<std::unique_ptr<RsaFdhBlinder>> blinder =
        RsaFdhBlinder::Blind(message, PublicRsa(), ctx_.get());
    EXPECT_TRUE(blinder.ok()) << blinder.status();
    return *std::move(blinder);
  }

  std::unique_ptr<RsaFdhBlindSigner> signer_ =
      *RsaFdhBlindSigner::New(TestRsaPrivateKey());
  std::unique_ptr<RsaFdhVerifier> verifier_ =
      *RsaFdhVerifier::New(TestRsaPublicKey());
  bssl::UniquePtr<BN_CTX> ctx_{BN_CTX_new()};
};

TEST_F(RsaFdhBlinderTest, BlindSignUnblindGivesTheKnownSignature) {
  std::unique_ptr<RsaFdhBlinder> blinder = Blind(kMessage);
  // The test key's modulus is 256 bytes, so the blinded data is 256 bytes.
  ASSERT_EQ(blinder->blinded_data().size(), 256u);
  absl::StatusOr<std::string> blind_signature =
      signer_->Sign(blinder->blinded_data());
  ASSERT_TRUE(blind_signature.ok()) << blind_signature.status();
  absl::StatusOr<std::string> signature =
      blinder->Unblind(*blind_signature, ctx_.get());
  ASSERT_TRUE(signature.ok()) << signature.status();
  // The random r cancels out: the unblinded result is FDH(m)^d mod n on every run, so it can match
  // the fixed hex.
  EXPECT_EQ(absl::BytesToHexString(*signature), kSignatureHex);
  EXPECT_TRUE(verifier_->Verify(kMessage, *signature, ctx_.get()).ok());
  // A blinder unblinds as often as asked.
  EXPECT_EQ(*blinder->Unblind(*blind_signature, ctx_.get()), *signature);
}

TEST_F(RsaFdhBlinderTest, BlindedDataHidesTheHash) {
  // Every blinding draws a new factor, and none shows the hash itself.
  std::unique_ptr<RsaFdhBlinder> a = Blind(kMessage);
  std::unique_ptr<RsaFdhBlinder> b = Blind(kMessage);
  // Each Blind draws its own r, so two blindings of one message differ.
  EXPECT_NE(a->blinded_data(), b->blinded_data());
  EXPECT_NE(absl::BytesToHexString(a->blinded_data()), kFdhHex);
  // The known signature is FDH(m)^d: the public operation on it gives back the
  // known hash, which lies below n.
  bssl::UniquePtr<RSA> rsa = PublicRsa();
  // 256 is the modulus length k of the test key.
  std::string recovered(256, '\0');
  size_t len = 0;
  const std::string signature = absl::HexStringToBytes(kSignatureHex);
  ASSERT_EQ(RSA_verify_raw(rsa.get(), &len,
                           reinterpret_cast<uint8_t*>(recovered.data()), 256,
                           reinterpret_cast<const uint8_t*>(signature.data()),
                           256, RSA_NO_PADDING),
            1);
  // The public operation on the known signature returns exactly the known hash, which ties the two
  // constants together.
  EXPECT_EQ(absl::BytesToHexString(recovered), kFdhHex);
}

TEST_F(RsaFdhBlinderTest, VerificationFailures) {
  const std::string signature = absl::HexStringToBytes(kSignatureHex);
  // A valid signature for another message fails only at the final comparison, which gives
  // InvalidArgument.
  EXPECT_EQ(verifier_->Verify("blind:another", signature, ctx_.get()),
            absl::InvalidArgumentError("Verification failed."));
  // Not below n: the raw RSA operation refuses it.
  EXPECT_EQ(verifier_->Verify(kMessage, std::string(256, '\xff'), ctx_.get()),
            absl::InternalError("Error during signature verification"));
  // The failed raw operation left errors on OpenSSL's queue. Clearing them keeps them out of later
  // checks.
  ERR_clear_error();
  // A signature one byte short of k is refused with an internal error. Only the code is checked.
  EXPECT_EQ(verifier_->Verify(kMessage, signature.substr(1), ctx_.get()).code(),
            absl::StatusCode::kInternal);
  ERR_clear_error();
}

TEST_F(RsaFdhBlinderTest, UnblindNeedsExactlyTheModulusLength) {
  std::unique_ptr<RsaFdhBlinder> blinder = Blind(kMessage);
  // Both lengths are rejected by the size check before any arithmetic, so the contents of the
  // bytes do not matter.
  EXPECT_EQ(blinder->Unblind(std::string(255, '\x01'), ctx_.get()).status(),
            absl::InternalError("Expected = 256 got = 255 bytes."));
  EXPECT_EQ(blinder->Unblind(std::string(257, '\x01'), ctx_.get()).status(),
            absl::InternalError("Expected = 256 got = 257 bytes."));
}

TEST_F(RsaFdhBlinderTest, SignerFailures) {
  // All 0xff bytes exceed the modulus, so the raw private operation refuses them.
  EXPECT_EQ(signer_->Sign(std::string(256, '\xff')).status(),
            absl::InternalError("RSA_sign_raw failed"));
  ERR_clear_error();
  ::crypto::tink::internal::RsaPrivateKey broken = TestRsaPrivateKey();
  // Flipping the lowest bit of d makes New return an error instead of a signer.
  broken.d.back() ^= 1;
  EXPECT_FALSE(RsaFdhBlindSigner::New(broken).ok());
}

TEST_F(RsaFdhBlinderTest, ContextFramesAreBalanced) {
  // Every operation closes the frames it opens, so the context can serve any
  // number of them.
  std::unique_ptr<RsaFdhBlinder> blinder = Blind(kMessage);
  const std::string blind_signature = *signer_->Sign(blinder->blinded_data());
  // Fifty rounds of Unblind and Verify share one context, so a frame left open by any call would
  // pile up across rounds.
  for (int i = 0; i < 50; ++i) {
    std::string signature = *blinder->Unblind(blind_signature, ctx_.get());
    ASSERT_TRUE(verifier_->Verify(kMessage, signature, ctx_.get()).ok());
  }
}

}  // namespace
}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
