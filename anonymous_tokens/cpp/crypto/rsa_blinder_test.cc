/*
 * Tests the RSA blinder against published known-answer vectors and through round trips with a test
 * signer, then checks its state rules, exact error texts, metadata binding, leading-zero handling
 * and the blinded modular inverse. Known answers need a chosen blinding factor, so a peer class
 * reaches the private Create, and each vector's factor is recovered by inverting the vector's
 * published inverse modulo n. Round trips draw a random factor through New, blind, let
 * RsaBlindSignerForTesting raise the blinded value to the matching private exponent, then unblind
 * and verify. Many checks compare full status texts, so rewording a message in the blinder or
 * verifier breaks them.
 */
#include "anonymous_tokens/cpp/crypto/rsa_blinder.h"

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/escaping.h"
#include "anonymous_tokens/cpp/crypto/bn_mod_inverse.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"
#include "anonymous_tokens/cpp/crypto/testdata/rsa_blind_signature_vectors.h"
#include "anonymous_tokens/cpp/testing/rsa_blind_signer_for_testing.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace private_membership {
namespace anonymous_tokens {

// Reaches the blinder's fixed-factor constructor, which known answers need.
class RsaBlinderTestPeer {
 public:
  // Passes r through untouched; per the header, a null r would make Create draw a random factor
  // instead of the fixed one.
  static absl::StatusOr<std::unique_ptr<RsaBlinder>> NewWithBlindingFactor(
      absl::string_view n, absl::string_view e, const EVP_MD* sig_hash,
      const EVP_MD* mgf1_hash, int32_t salt_length,
      std::optional<absl::string_view> public_metadata, const BIGNUM* r) {
    return RsaBlinder::Create(n, e, sig_hash, mgf1_hash, salt_length,
                              public_metadata, r);
  }
};

namespace {

using testdata::kRsaBlindSignatureVectors;
using testdata::RsaBlindSignatureVector;
using ::testing::StartsWith;

// Vector fields are hex text; this turns them into the raw big-endian bytes the blinder takes.
std::string Bytes(const char* hex) { return absl::HexStringToBytes(hex); }
// Outputs are compared as lowercase hex, so vector fields compared with Hex results must be
// lowercase too.
std::string Hex(absl::string_view bytes) {
  return absl::BytesToHexString(bytes);
}

// r = inv^-1 mod n.
bssl::UniquePtr<BIGNUM> BlindingFactorOf(const RsaBlindSignatureVector& v) {
  // The vectors publish inv = r^-1 mod n rather than r, so r comes from inverting inv once more;
  // BN_mod_inverse returns null when inv shares a factor with n, which the caller asserts against.
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> n = *StringToBignum(Bytes(v.n));
  bssl::UniquePtr<BIGNUM> inv = *StringToBignum(Bytes(v.inv));
  return bssl::UniquePtr<BIGNUM>(
      BN_mod_inverse(nullptr, inv.get(), n.get(), ctx.get()));
}

class RsaBlindSignatureVectorTest
    : public testing::TestWithParam<RsaBlindSignatureVector> {};

// Blinds with the vector's own r, unblinds the vector's blind signature, and checks the signature
// both through the blinder and through the free verification function.
TEST_P(RsaBlindSignatureVectorTest,
       BlindsUnblindsAndVerifiesLikeThePublishedVectors) {
  const RsaBlindSignatureVector& v = GetParam();
  bssl::UniquePtr<BIGNUM> r = BlindingFactorOf(v);
  ASSERT_NE(r, nullptr);
  absl::StatusOr<std::unique_ptr<RsaBlinder>> blinder =
      RsaBlinderTestPeer::NewWithBlindingFactor(
          Bytes(v.n), Bytes(v.e), EVP_sha384(), EVP_sha384(), v.salt_length,
          std::nullopt, r.get());
  ASSERT_TRUE(blinder.ok()) << blinder.status();

  absl::StatusOr<std::string> blinded = (*blinder)->Blind(Bytes(v.msg));
  ASSERT_TRUE(blinded.ok()) << blinded.status();
  if (v.salt_length == 0) {
    // Without salt the encoding is deterministic, so the blinded message is a
    // known answer too.
    EXPECT_EQ(Hex(*blinded), v.blinded_msg);
  }
  // The published blind signature is unblinded rather than one made here: with r equal to the
  // vector's, s = blind_sig * r^-1 mod n must equal the published sig byte for byte.
  absl::StatusOr<std::string> signature =
      (*blinder)->Unblind(Bytes(v.blind_sig));
  ASSERT_TRUE(signature.ok()) << signature.status();
  EXPECT_EQ(Hex(*signature), v.sig);
  EXPECT_TRUE((*blinder)->Verify(*signature, Bytes(v.msg)).ok());
  // One appended byte changes the message hash, so the PSS check must fail.
  EXPECT_FALSE((*blinder)->Verify(*signature, Bytes(v.msg) + "x").ok());

  // Checks the free function with the plain exponent e and no metadata, matching the blinder built
  // with std::nullopt above.
  bssl::UniquePtr<RSA> rsa = *CreatePublicKeyRSA(Bytes(v.n), Bytes(v.e));
  bssl::UniquePtr<BIGNUM> n = *StringToBignum(Bytes(v.n));
  bssl::UniquePtr<BIGNUM> e = *StringToBignum(Bytes(v.e));
  EXPECT_TRUE(RsaBlindSignatureVerify(v.salt_length, EVP_sha384(), EVP_sha384(),
                                      rsa.get(), *n, *e, Bytes(v.sig),
                                      Bytes(v.msg))
                  .ok());
}

// Each instance is named by the vector's name field; gtest accepts only letters, digits and
// underscores there, so vector names must keep to those.
INSTANTIATE_TEST_SUITE_P(
    Rfc9474, RsaBlindSignatureVectorTest,
    testing::ValuesIn(kRsaBlindSignatureVectors),
    [](const testing::TestParamInfo<RsaBlindSignatureVector>& info) {
      return std::string(info.param.name);
    });

// Round trips through a signer that holds the private exponent of the key (or
// of the augmented exponent).
class RsaBlinderRoundTripTest : public testing::Test {
 protected:
  // The 2048-bit test key; its 256-byte modulus is the size the checks below expect from Blind and
  // Unblind.
  const RSAPrivateKey key_ = StrongRsa2048PrivateKeyForTesting();

  // Salt defaults to 48 bytes, the SHA-384 digest length used for both the signature hash and
  // MGF1.
  absl::StatusOr<std::unique_ptr<RsaBlinder>> NewBlinder(
      std::optional<absl::string_view> metadata, int32_t salt_length = 48) {
    return RsaBlinder::New(key_.n(), key_.e(), EVP_sha384(), EVP_sha384(),
                           salt_length, metadata);
  }

  // Blinds, signs and unblinds message; returns the signature.
  std::string SignThroughBlinder(RsaBlinder& blinder,
                                 std::optional<absl::string_view> metadata,
                                 absl::string_view message) {
    // EXPECT rather than ASSERT lets a failure be recorded and the helper return; a failed Unblind
    // yields an empty signature through value_or.
    absl::StatusOr<std::string> blinded = blinder.Blind(message);
    EXPECT_TRUE(blinded.ok()) << blinded.status();
    EXPECT_EQ(blinded->size(), 256u);
    // The signer gets the same metadata as the blinder so that it inverts the same augmented
    // exponent the blinder used.
    std::unique_ptr<RsaBlindSignerForTesting> signer =
        *RsaBlindSignerForTesting::New(key_, metadata);
    absl::StatusOr<std::string> blind_signature = signer->Sign(*blinded);
    EXPECT_TRUE(blind_signature.ok()) << blind_signature.status();
    absl::StatusOr<std::string> signature = blinder.Unblind(*blind_signature);
    EXPECT_TRUE(signature.ok()) << signature.status();
    return signature.value_or("");
  }
};

TEST_F(RsaBlinderRoundTripTest, WithAndWithoutMetadata) {
  // Covers absent metadata, empty metadata and eight bytes of metadata; the header says absent and
  // empty give different exponents, so each is a separate case.
  for (std::optional<absl::string_view> metadata :
       {std::optional<absl::string_view>(),
        std::optional<absl::string_view>(""),
        std::optional<absl::string_view>("\x00\x00\x00\x00\x00\x00\x00\x01")}) {
    std::unique_ptr<RsaBlinder> blinder = *NewBlinder(metadata);
    const std::string signature =
        SignThroughBlinder(*blinder, metadata, "the message");
    EXPECT_TRUE(blinder->Verify(signature, "the message").ok());
    EXPECT_FALSE(blinder->Verify(signature, "another message").ok());
  }
}

// Signs under "md", then verifies with absent, empty and case-changed metadata; each gives another
// exponent, so the recovered encoding fails the PSS check with InvalidArgument.
TEST_F(RsaBlinderRoundTripTest, MetadataIsBoundIntoTheSignature) {
  std::unique_ptr<RsaBlinder> with_metadata = *NewBlinder("md");
  const std::string signature = SignThroughBlinder(*with_metadata, "md", "m");
  ASSERT_TRUE(with_metadata->Verify(signature, "m").ok());
  for (std::optional<absl::string_view> other :
       {std::optional<absl::string_view>(),
        std::optional<absl::string_view>(""),
        std::optional<absl::string_view>("mD")}) {
    std::unique_ptr<RsaBlinder> verifier = *NewBlinder(other);
    absl::Status status = verifier->Verify(signature, "m");
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(status.message()),
                StartsWith("PSS padding verification failed: "));
  }
}

// Fixed r and zero salt make Blind deterministic: equal outputs for "" twice show that, so unequal
// outputs for absent and empty metadata can only come from the exponent.
TEST_F(RsaBlinderRoundTripTest, AbsentAndEmptyMetadataBlindDifferently) {
  bssl::UniquePtr<BIGNUM> r(BN_new());
  BN_set_word(r.get(), 12345);
  auto blind = [&](std::optional<absl::string_view> metadata) {
    std::unique_ptr<RsaBlinder> blinder =
        *RsaBlinderTestPeer::NewWithBlindingFactor(
            key_.n(), key_.e(), EVP_sha384(), EVP_sha384(), /*salt_length=*/0,
            metadata, r.get());
    return *blinder->Blind("m");
  };
  EXPECT_NE(blind(std::nullopt), blind(""));
  EXPECT_EQ(blind(""), blind(""));
}

// Unblind before Blind is refused; after one full Blind and Unblind, both are refused again.
TEST_F(RsaBlinderRoundTripTest, StatesAllowOneBlindThenOneUnblind) {
  std::unique_ptr<RsaBlinder> blinder = *NewBlinder(std::nullopt);
  const absl::Status wrong_unblind = absl::FailedPreconditionError(
      "RsaBlinder is in wrong state to unblind signature.");
  EXPECT_EQ(blinder->Unblind(std::string(256, '\x01')).status(), wrong_unblind);
  const std::string signature = SignThroughBlinder(*blinder, std::nullopt, "m");
  EXPECT_EQ(blinder->Blind("m").status(),
            absl::FailedPreconditionError(
                "RsaBlinder is in wrong state to blind message."));
  EXPECT_EQ(blinder->Unblind(std::string(256, '\x01')).status(), wrong_unblind);
  // Verify works in every state.
  EXPECT_TRUE(blinder->Verify(signature, "m").ok());
}

// A wrong-sized blind signature is rejected without leaving the Blinded state, so a correctly
// sized one still unblinds afterwards.
TEST_F(RsaBlinderRoundTripTest, FailuresLeaveTheStateAlone) {
  std::unique_ptr<RsaBlinder> blinder = *NewBlinder(std::nullopt);
  ASSERT_TRUE(blinder->Blind("m").ok());
  EXPECT_EQ(blinder->Unblind(std::string(255, '\x01')).status(),
            absl::InternalError("Expected blind signature size = 256 actual "
                                "blind signature size = 255 bytes."));
  // Still blinded: a well-sized signature unblinds.
  EXPECT_TRUE(blinder->Unblind(std::string(256, '\x01')).ok());

  // A salt too long for the encoding makes Blind fail, and the blinder stays
  // fresh: Unblind is still refused.
  std::unique_ptr<RsaBlinder> oversalted =
      *NewBlinder(std::nullopt, /*salt_length=*/256);
  // PSS needs emLen >= hLen + sLen + 2; here emLen is 256 for a 2048-bit modulus but 48 + 256 + 2
  // = 306, so padding fails inside Blind.
  EXPECT_EQ(oversalted->Blind("m").status(),
            absl::InternalError("RSA_padding_add_PKCS1_PSS_mgf1 failed when "
                                "called from RsaBlinder::Blind"));
  EXPECT_EQ(oversalted->Unblind(std::string(256, '\x01')).status().code(),
            absl::StatusCode::kFailedPrecondition);
}

// The product of two primes with 2047 bits in all.
std::string OddLengthModulus() {
  // Builds a modulus of exactly 2047 bits for the metadata length check.
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> p(BN_new()), q(BN_new()), n(BN_new());
  do {
    EXPECT_TRUE(
        BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(
        BN_generate_prime_ex(q.get(), 1023, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
  } while (BN_num_bits(n.get()) != 2047);
  // 2047 bits still take 256 bytes, so the byte length alone does not reveal the odd bit length.
  return *BignumToString(*n, BN_num_bytes(n.get()));
}

// The same 2047-bit modulus is refused only when metadata is given, and accepted without it.
TEST_F(RsaBlinderRoundTripTest, OddLengthModulusOnlyMattersWithMetadata) {
  const std::string n = OddLengthModulus();
  EXPECT_EQ(
      RsaBlinder::New(n, key_.e(), EVP_sha384(), EVP_sha384(), 48, "md")
          .status(),
      absl::InvalidArgumentError("Strong RSA modulus should be even length."));
  EXPECT_TRUE(
      RsaBlinder::New(n, key_.e(), EVP_sha384(), EVP_sha384(), 48).ok());
}

TEST_F(RsaBlinderRoundTripTest, OutputsKeepLeadingZeroBytes) {
  // With r = 1 unblinding is the identity, so a signature with leading zero
  // bytes comes back unchanged.
  bssl::UniquePtr<BIGNUM> one(BN_new());
  BN_one(one.get());
  std::unique_ptr<RsaBlinder> blinder =
      *RsaBlinderTestPeer::NewWithBlindingFactor(key_.n(), key_.e(),
                                                 EVP_sha384(), EVP_sha384(), 48,
                                                 std::nullopt, one.get());
  ASSERT_TRUE(blinder->Blind("m").ok());
  // 254 zero bytes then 0x12 0x34: a 256-byte value whose number is only 0x1234; the output must
  // keep all 256 bytes instead of shrinking to two.
  const std::string small = std::string(254, '\0') + "\x12\x34";
  absl::StatusOr<std::string> unblinded = blinder->Unblind(small);
  ASSERT_TRUE(unblinded.ok()) << unblinded.status();
  EXPECT_EQ(*unblinded, small);
}

// Pins the status code and text for each verification failure path: wrong size, value not below n,
// and a bad PSS encoding.
TEST_F(RsaBlinderRoundTripTest, VerificationFailureTexts) {
  bssl::UniquePtr<RSA> rsa = *CreatePublicKeyRSA(key_.n(), key_.e());
  bssl::UniquePtr<BIGNUM> n = *StringToBignum(key_.n());
  bssl::UniquePtr<BIGNUM> e = *StringToBignum(key_.e());
  bssl::UniquePtr<BIGNUM> augmented =
      *ComputeFinalExponentUnderPublicMetadata(*n, *e, "md");

  EXPECT_EQ(
      RsaBlindSignatureVerify(48, EVP_sha384(), EVP_sha384(), rsa.get(), *n, *e,
                              std::string(255, 'x'), "m"),
      absl::InvalidArgumentError("Signature size not equal to modulus size."));

  // A value not below n: all 0xff bytes.
  const std::string too_large(256, '\xff');
  // With the augmented exponent and metadata, the all-0xff value fails with InternalError; the
  // same value under plain e fails with InvalidArgument whose text starts with a size report.
  EXPECT_EQ(RsaBlindSignatureVerify(48, EVP_sha384(), EVP_sha384(), rsa.get(),
                                    *n, *augmented, too_large, "m", "md"),
            absl::InternalError("Data too large for modulus."));
  absl::Status no_metadata = RsaBlindSignatureVerify(
      48, EVP_sha384(), EVP_sha384(), rsa.get(), *n, *e, too_large, "m");
  EXPECT_EQ(no_metadata.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(no_metadata.message()),
              StartsWith("Invalid signature size (likely an incorrect key is "
                         "used); expected 256 got -1: "));

  // Below n and of the right size, but not a valid PSS encoding once raised to e.
  absl::Status garbage =
      RsaBlindSignatureVerify(48, EVP_sha384(), EVP_sha384(), rsa.get(), *n, *e,
                              std::string(256, '\x01'), "m");
  EXPECT_EQ(garbage.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(garbage.message()),
              StartsWith("PSS padding verification failed: "));
}

// Checks BnModInverseBlinded on eight random values in [1, n), in place and not, then checks that
// zero and a prime factor of n report a missing inverse while n itself is refused without that
// report.
TEST(BnModInverseBlindedTest, InvertsAndReportsMissingInverses) {
  const RSAPrivateKey key = StrongRsa2048PrivateKeyForTesting();
  bssl::UniquePtr<BIGNUM> n = *StringToBignum(key.n());
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BN_MONT_CTX> mont(
      BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
  bssl::UniquePtr<BIGNUM> a(BN_new()), inverse(BN_new()), product(BN_new());
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(BN_rand_range_ex(a.get(), 1, n.get()));
    // Preset to -1 so the checks below show the function wrote the flag.
    int no_inverse = -1;
    ASSERT_EQ(BnModInverseBlinded(inverse.get(), &no_inverse, a.get(),
                                  mont.get(), ctx.get()),
              1);
    EXPECT_EQ(no_inverse, 0);
    ASSERT_TRUE(
        BN_mod_mul(product.get(), a.get(), inverse.get(), n.get(), ctx.get()));
    // a times its inverse must reduce to exactly 1 modulo n.
    EXPECT_TRUE(BN_is_one(product.get()));
    // In place, as the blinders use it.
    ASSERT_EQ(BnModInverseBlinded(a.get(), &no_inverse, a.get(), mont.get(),
                                  ctx.get()),
              1);
    // The in-place call, where result and input are the same BIGNUM, must give the same inverse as
    // the separate call.
    EXPECT_EQ(BN_cmp(a.get(), inverse.get()), 0);
  }

  int no_inverse = -1;
  BN_zero(a.get());
  EXPECT_EQ(BnModInverseBlinded(inverse.get(), &no_inverse, a.get(), mont.get(),
                                ctx.get()),
            0);
  EXPECT_EQ(no_inverse, 1);
  // p shares a factor with n.
  bssl::UniquePtr<BIGNUM> p = *StringToBignum(key.p());
  // p divides n, so gcd(p, n) = p and no inverse exists.
  EXPECT_EQ(BnModInverseBlinded(inverse.get(), &no_inverse, p.get(), mont.get(),
                                ctx.get()),
            0);
  EXPECT_EQ(no_inverse, 1);
  // Not reduced: refused, and not as a missing inverse.
  EXPECT_EQ(BnModInverseBlinded(inverse.get(), &no_inverse, n.get(), mont.get(),
                                ctx.get()),
            0);
  EXPECT_EQ(no_inverse, 0);
  GetSslErrors();
}

}  // namespace
}  // namespace anonymous_tokens
}  // namespace private_membership
