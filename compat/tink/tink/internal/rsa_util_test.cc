/*
 * Tests the big-number conversions, the RSA parameter checks, the key conversions and the hashing
 * helpers. The key tests share one 2048-bit key generated once for the suite. Its components are
 * exported to byte strings and rebuilt through the conversion functions. A raw private-key
 * operation is then checked to be undone by the rebuilt public key.
 */
#include "tink/internal/rsa_util.h"

#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "openssl/bn.h"
#include "tink/internal/bn_util.h"
#include "tink/internal/md_util.h"

namespace crypto {
namespace tink {
namespace internal {
namespace {

std::string Bytes(const BIGNUM* bn) {
  // Writes exactly BN_num_bytes bytes, the minimal big-endian form with no leading zeros.
  return *BignumToString(bn, BN_num_bytes(bn));
}
util::SecretData Secret(const BIGNUM* bn) {
  return util::SecretDataFromStringView(Bytes(bn));
}

TEST(BnUtilTest, ConvertsBothWays) {
  util::StatusOr<SslUniquePtr<BIGNUM>> zero = StringToBignum("");
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(BN_is_zero(zero->get()));

  util::StatusOr<SslUniquePtr<BIGNUM>> n =
      StringToBignum(std::string("\x00\x00\x01\x02", 4));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(BN_get_word(n->get()), 0x0102u);
  EXPECT_EQ(*BignumToString(n->get(), 4), std::string("\x00\x00\x01\x02", 4));
  // 0x0102 needs two bytes, so a one-byte output is refused.
  EXPECT_EQ(BignumToString(n->get(), 1).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(RsaUtilTest, ModulusSizeNeedsAtLeast2048Bits) {
  EXPECT_EQ(ValidateRsaModulusSize(2047).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(ValidateRsaModulusSize(1024).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(ValidateRsaModulusSize(2048).ok());
  EXPECT_TRUE(ValidateRsaModulusSize(4096).ok());
}

TEST(RsaUtilTest, PublicExponentMustBeOddAboveF4BoundAndSmall) {
  // Each case is exponent bytes plus whether validation passes. 3 is odd but below the bound.
  // 0xffffffff is the largest 32-bit value and passes. The empty string is zero and fails the
  // oddness check.
  struct Case {
    std::string exponent;
    bool ok;
  } cases[] = {
      {std::string("\x03", 1), false},
      {std::string("\x01\x00\x00", 3),
       false},  // 65536: even and not above the bound
      {std::string("\x01\x00\x01", 3), true},   // 65537
      {std::string("\x01\x00\x02", 3), false},  // even
      {std::string("\xff\xff\xff\xff", 4), true},
      {std::string("\x01\x00\x00\x00\x01", 5), false},  // 33 bits
      {std::string(), false},
  };
  for (const Case& c : cases) {
    // On failure, the exponent is printed in hex to show which case broke.
    EXPECT_EQ(ValidateRsaPublicExponent(c.exponent).ok(), c.ok)
        << absl::BytesToHexString(c.exponent);
  }
}

class RsaKeyConversionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Generated once for every test in the suite. The raw pointer is freed in TearDownTestSuite.
    rsa_ = RSA_new();
    SslUniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    ASSERT_EQ(RSA_generate_key_ex(rsa_, 2048, e.get(), nullptr), 1);
  }
  static void TearDownTestSuite() { RSA_free(rsa_); }

  // Exports each component at its minimal length, the way a caller of RsaPrivateKeyToRsa would
  // hand it over.
  static RsaPrivateKey PrivateKey() {
    RsaPrivateKey key;
    key.n = Bytes(RSA_get0_n(rsa_));
    key.e = Bytes(RSA_get0_e(rsa_));
    key.d = Secret(RSA_get0_d(rsa_));
    key.p = Secret(RSA_get0_p(rsa_));
    key.q = Secret(RSA_get0_q(rsa_));
    key.dp = Secret(RSA_get0_dmp1(rsa_));
    key.dq = Secret(RSA_get0_dmq1(rsa_));
    key.crt = Secret(RSA_get0_iqmp(rsa_));
    return key;
  }

  static RSA* rsa_;
};

RSA* RsaKeyConversionTest::rsa_ = nullptr;

TEST_F(RsaKeyConversionTest, PrivateAndPublicKeysWorkTogether) {
  util::StatusOr<SslUniquePtr<RSA>> private_key =
      RsaPrivateKeyToRsa(PrivateKey());
  ASSERT_TRUE(private_key.ok()) << private_key.status();
  util::StatusOr<SslUniquePtr<RSA>> public_key = RsaPublicKeyToRsa(
      RsaPublicKey{Bytes(RSA_get0_n(rsa_)), Bytes(RSA_get0_e(rsa_))});
  ASSERT_TRUE(public_key.ok()) << public_key.status();
  // The public conversion leaves the private exponent unset.
  EXPECT_EQ(RSA_get0_d(public_key->get()), nullptr);

  // A raw private operation undone by the raw public one.
  std::string message(256, '\0');
  // The buffer is 256 bytes, the size of a 2048-bit modulus. As a big-endian number it equals 42,
  // below the modulus, which a raw no-padding operation requires.
  message[255] = 42;
  uint8_t signature[256], recovered[256];
  size_t len = 0;
  // len receives the output length: 256 here.
  ASSERT_EQ(RSA_sign_raw(private_key->get(), &len, signature, sizeof(signature),
                         reinterpret_cast<const uint8_t*>(message.data()),
                         message.size(), RSA_NO_PADDING),
            1);
  ASSERT_EQ(
      RSA_verify_raw(public_key->get(), &len, recovered, sizeof(recovered),
                     signature, sizeof(signature), RSA_NO_PADDING),
      1);
  // Without padding the recovered block keeps its leading zeros, so the whole 256 bytes must match
  // the message.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recovered), len), message);
}

TEST_F(RsaKeyConversionTest, InconsistentPrivateKeyIsRefused) {
  RsaPrivateKey key = PrivateKey();
  // Flipping a bit in the last byte of d makes it inconsistent with the other components, so
  // RSA_check_key fails and the result is InvalidArgument rather than an internal error.
  key.d.back() ^= 0x02;
  EXPECT_EQ(RsaPrivateKeyToRsa(key).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(MdUtilTest, ComputeHashGivesRawDigests) {
  // The digest comes back as raw bytes, not hex, so SHA-256 gives 32 bytes.
  util::StatusOr<std::string> sha256 = ComputeHash("abc", *EVP_sha256());
  ASSERT_TRUE(sha256.ok());
  EXPECT_EQ(sha256->size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>((*sha256)[0]),
            0xba);  // SHA-256("abc") = ba7816bf...
  EXPECT_EQ(ComputeHash("abc", *EVP_sha384())->size(), 48u);
  EXPECT_EQ(*EvpHashFromHashType(subtle::SHA384), EVP_sha384());
  // UNKNOWN_HASH falls through to the default case.
  EXPECT_FALSE(EvpHashFromHashType(subtle::UNKNOWN_HASH).ok());
}

}  // namespace
}  // namespace internal
}  // namespace tink
}  // namespace crypto
