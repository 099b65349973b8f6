/*
 * Checks the Ed25519 signer and verifier against RFC 8032's test vectors and against malformed
 * input. Each vector's 32-byte seed and 32-byte public key are joined into the 64-byte private key
 * that the signer takes. The signature must match the vector exactly, since Ed25519 is
 * deterministic, and it must verify only for the unchanged message and signature.
 */
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "tink/subtle/ed25519_sign_boringssl.h"
#include "tink/subtle/ed25519_verify_boringssl.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

// One RFC vector in hex; name becomes the test's suffix.
struct Rfc8032Case {
  const char* name;
  const char* secret_hex;
  const char* public_hex;
  const char* message_hex;
  const char* signature_hex;
};

// RFC 8032 section 7.1, tests 1 to 3.
class Ed25519Rfc8032Test : public testing::TestWithParam<Rfc8032Case> {};

TEST_P(Ed25519Rfc8032Test, SignsAndVerifiesLikeTheRfc) {
  const Rfc8032Case& c = GetParam();
  // Joining the two hex strings gives 64 bytes in the signer's layout, with the seed first.
  const std::string seed_and_public =
      absl::HexStringToBytes(std::string(c.secret_hex) + c.public_hex);
  const std::string message = absl::HexStringToBytes(c.message_hex);

  util::StatusOr<std::unique_ptr<PublicKeySign>> sign =
      Ed25519SignBoringSsl::New(
          util::SecretDataFromStringView(seed_and_public));
  ASSERT_TRUE(sign.ok()) << sign.status();
  util::StatusOr<std::string> signature = (*sign)->Sign(message);
  ASSERT_TRUE(signature.ok()) << signature.status();
  EXPECT_EQ(absl::BytesToHexString(*signature), c.signature_hex);

  util::StatusOr<std::unique_ptr<PublicKeyVerify>> verify =
      Ed25519VerifyBoringSsl::New(absl::HexStringToBytes(c.public_hex));
  ASSERT_TRUE(verify.ok()) << verify.status();
  EXPECT_TRUE((*verify)->Verify(*signature, message).ok());
  // Appending a byte changes the message, so the same signature must fail.
  EXPECT_FALSE((*verify)->Verify(*signature, message + "x").ok());
  std::string tampered = *signature;
  // Flips one bit inside the signature; byte 10 is an arbitrary position.
  tampered[10] ^= 0x01;
  EXPECT_FALSE((*verify)->Verify(tampered, message).ok());
}

// Test 1 signs an empty message, since "" gives zero bytes; tests 2 and 3 sign one byte and two
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Rfc8032, Ed25519Rfc8032Test,
    testing::Values(
        Rfc8032Case{
            "test1",
            "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
            "",
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555f"
            "b8821590a33bacc61e39701cf9b46bd25"
            "bf5f0595bbe24655141438e7a100b"},
        Rfc8032Case{
            "test2",
            "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
            "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da08"
            "5ac1e43e15996e458f3613d0f11d8c387"
            "b2eaeb4302aeeb00d291612bb0c00"},
        Rfc8032Case{
            "test3",
            "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
            "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
            "af82",
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18"
            "ff9b538d16f290ae67f760984dc6594a7"
            "c15e9716ed28dc027beceea1ec40a"}),
    [](const testing::TestParamInfo<Rfc8032Case>& info) {
      // Names the instances after the vectors instead of using numeric indices.
      return std::string(info.param.name);
    });

TEST(Ed25519BoringSslTest, RefusesMalformedKeysAndSignatures) {
  const std::string seed = absl::HexStringToBytes(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string other_public = absl::HexStringToBytes(
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  // A 32-byte seed alone fails the 64-byte length check.
  EXPECT_EQ(Ed25519SignBoringSsl::New(util::SecretDataFromStringView(seed))
                .status()
                .code(),
            absl::StatusCode::kInvalidArgument);
  // The length is right, but the appended public key belongs to another vector's seed, so the
  // comparison with the derived key fails.
  EXPECT_EQ(Ed25519SignBoringSsl::New(
                util::SecretDataFromStringView(seed + other_public))
                .status()
                .code(),
            absl::StatusCode::kInvalidArgument);
  // 31 bytes instead of 32.
  EXPECT_EQ(Ed25519VerifyBoringSsl::New(other_public.substr(1)).status().code(),
            absl::StatusCode::kInvalidArgument);

  util::StatusOr<std::unique_ptr<PublicKeyVerify>> verify =
      Ed25519VerifyBoringSsl::New(other_public);
  ASSERT_TRUE(verify.ok());
  // A 63-byte signature is refused by the length check before ED25519_verify is called.
  EXPECT_EQ((*verify)->Verify(std::string(63, 'x'), "").code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace subtle
}  // namespace tink
}  // namespace crypto
