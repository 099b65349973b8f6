/*
 * Tests that the digest mappings accept only the two named hashes and that GenerateMask sizes and
 * refuses masks correctly. They also check that a failing random source fails the call and that
 * the mask comes first when joined to the message. MaskKey builds a key that has only the two mask
 * fields that GenerateMask reads.
 */
#include "anonymous_tokens/cpp/crypto/anonymous_tokens_pb_openssl_converters.h"

#include <string>

#include "gtest/gtest.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

TEST(DigestMappingTest, OnlyTheDefinedHashesMap) {
  EXPECT_EQ(*ProtoHashTypeToEVPDigest(AT_HASH_TYPE_SHA256), EVP_sha256());
  EXPECT_EQ(*ProtoHashTypeToEVPDigest(AT_HASH_TYPE_SHA384), EVP_sha384());
  EXPECT_EQ(*ProtoMaskGenFunctionToEVPDigest(AT_MGF_SHA256), EVP_sha256());
  EXPECT_EQ(*ProtoMaskGenFunctionToEVPDigest(AT_MGF_SHA384), EVP_sha384());
  // Neither switch maps these cast values, so each one must reach the default branch. Comparing
  // the whole status also checks the message text.
  for (int value : {0, 1, 4, -1}) {
    EXPECT_EQ(ProtoHashTypeToEVPDigest(static_cast<HashType>(value)).status(),
              absl::InvalidArgumentError("Unknown hash type."))
        << value;
    EXPECT_EQ(
        ProtoMaskGenFunctionToEVPDigest(static_cast<MaskGenFunction>(value))
            .status(),
        absl::InvalidArgumentError(
            "Unknown hash type for mask generation hash function."))
        << value;
  }
}

RSABlindSignaturePublicKey MaskKey(MessageMaskType type, int64_t size) {
  RSABlindSignaturePublicKey key;
  key.set_message_mask_type(type);
  key.set_message_mask_size(size);
  return key;
}

TEST(GenerateMaskTest, ConcatMasksOfAtLeast32Bytes) {
  absl::StatusOr<std::string> a =
      GenerateMask(MaskKey(AT_MESSAGE_MASK_CONCAT, 32));
  absl::StatusOr<std::string> b =
      GenerateMask(MaskKey(AT_MESSAGE_MASK_CONCAT, 32));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte masks are expected to differ, so a constant or unfilled mask fails this test. A
  // chance collision between two random masks is negligible.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(GenerateMask(MaskKey(AT_MESSAGE_MASK_CONCAT, 64))->size(), 64u);

  const absl::Status unsupported =
      absl::InvalidArgumentError("Undefined or unsupported message mask type.");
  // 31 is one byte below the minimum, so it must get the same error as a wrong mask type.
  EXPECT_EQ(GenerateMask(MaskKey(AT_MESSAGE_MASK_CONCAT, 31)).status(),
            unsupported);
  EXPECT_EQ(GenerateMask(MaskKey(AT_MESSAGE_MASK_XOR, 32)).status(),
            unsupported);
  EXPECT_EQ(GenerateMask(MaskKey(AT_MESSAGE_MASK_TYPE_UNDEFINED, 32)).status(),
            unsupported);
  // A size from the service far beyond any real mask is refused rather than
  // allocated.
  EXPECT_EQ(
      GenerateMask(MaskKey(AT_MESSAGE_MASK_CONCAT, int64_t{1} << 40)).status(),
      absl::InvalidArgumentError("Message mask size is too large."));
}

TEST(GenerateMaskTest, AFailingRandomSourceIsAnError) {
  // A lambda with no capture converts to the plain function pointer RandomBytesFunction. Returning
  // 0 is the failure case of the RAND_bytes contract.
  auto failing = [](uint8_t*, size_t) { return 0; };
  EXPECT_EQ(internal::GenerateMaskWithRandomSource(
                MaskKey(AT_MESSAGE_MASK_CONCAT, 32), failing)
                .status()
                .code(),
            absl::StatusCode::kInternal);
}

TEST(MaskMessageConcatTest, PutsTheMaskFirst) {
  const std::string mask(32, 'm');
  // With an empty message the result is exactly the mask, with nothing added.
  EXPECT_EQ(MaskMessageConcat(mask, ""), mask);
  EXPECT_EQ(MaskMessageConcat(mask, "plain"), mask + "plain");
}

}  // namespace
}  // namespace anonymous_tokens
}  // namespace private_membership
