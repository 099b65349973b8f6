/*
 * Exercises the crypto helpers end to end: big-number and byte-string conversion, draining of the
 * library error queue, hashing, RSA key building, the prime bound and power-of-two helpers, the
 * DER writer and the public-metadata exponent and message encoding. The metadata tests use a small
 * 256-bit modulus so that each stage of the exponent derivation can be checked against fixed
 * bytes. The conversion helpers below are also used to build expected values, so their own
 * behaviour is pinned first.
 */
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"

#include <cstring>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "anonymous_tokens/cpp/crypto/anonymous_tokens_pb_openssl_converters.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "openssl/bytestring.h"
#include "openssl/err.h"
#include "openssl/mem.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Uses the number's minimal byte length, so there is no zero padding and zero gives an empty
// string.
std::string Hex(const BIGNUM& bn) {
  return absl::BytesToHexString(*BignumToString(bn, BN_num_bytes(&bn)));
}

// The StatusOr is dereferenced directly, so the input must be valid hex of a number that converts.
bssl::UniquePtr<BIGNUM> FromHex(absl::string_view hex) {
  return *StringToBignum(absl::HexStringToBytes(hex));
}

// n = 2^255 + 19: 32 bytes, 256 bits, so the metadata exponent has 16 bytes.
bssl::UniquePtr<BIGNUM> SmallEvenLengthModulus() {
  bssl::UniquePtr<BIGNUM> n(BN_new());
  BN_set_bit(n.get(), 255);
  BN_add_word(n.get(), 19);
  return n;
}

// Eight bytes holding the value 1 big-endian, used as non-empty metadata throughout.
const std::string kMetadataOne =
    std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8);

TEST(BignumConversionTest, PadsAndRefuses) {
  // No bytes at all converts to zero rather than failing.
  bssl::UniquePtr<BIGNUM> zero = *StringToBignum("");
  EXPECT_TRUE(BN_is_zero(zero.get()));
  // Leading zero bytes are dropped: the four bytes read as 0x1234.
  bssl::UniquePtr<BIGNUM> n =
      *StringToBignum(std::string("\x00\x00\x12\x34", 4));
  EXPECT_EQ(BN_get_word(n.get()), 0x1234u);
  // Five bytes requested, two needed, so three zeros are prepended.
  EXPECT_EQ(*BignumToString(*n, 5), std::string("\x00\x00\x00\x12\x34", 5));
  // One byte cannot hold 0x1234, so the conversion reports Internal with the failing library call
  // named first.
  absl::StatusOr<std::string> too_small = BignumToString(*n, 1);
  EXPECT_EQ(too_small.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(too_small.status().message()),
              StartsWith("Function BN_bn2bin_padded failed: "));
  // Turning the failure into a status must also drain the queued library error, or later errors
  // would be misattributed.
  EXPECT_EQ(ERR_peek_error(), 0u)
      << "building the message empties the error queue";
}

TEST(GetSslErrorsTest, CollectsAndEmptiesTheQueue) {
  // Two fabricated errors with distinct file and line values let the test find each one in the
  // formatted output.
  ERR_put_error(ERR_LIB_BN, 0, BN_R_NO_INVERSE, "here.cc", 7);
  ERR_put_error(ERR_LIB_RSA, 0, RSA_R_DATA_TOO_LARGE, "there.cc", 9);
  const std::string errors = GetSslErrors();
  EXPECT_THAT(errors, HasSubstr("here.cc:7"));
  EXPECT_THAT(errors, HasSubstr("there.cc:9"));
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A second call on the now empty queue yields an empty string.
  EXPECT_EQ(GetSslErrors(), "");
}

TEST(ComputeHashTest, GivesRawDigests) {
  // SHA-256 of "abc" is compared with its standard test vector, showing the output is the raw
  // digest and not text.
  EXPECT_EQ(absl::BytesToHexString(*ComputeHash("abc", *EVP_sha256())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // SHA-384 digests are 48 bytes.
  EXPECT_EQ(ComputeHash("abc", *EVP_sha384())->size(), 48u);
}

TEST(RsaKeyTest, PrivateAndPublicKeysFromRecordsMatch) {
  const RSAPrivateKey key = StrongRsa2048PrivateKeyForTesting();
  absl::StatusOr<bssl::UniquePtr<RSA>> private_rsa =
      AnonymousTokensRSAPrivateKeyToRSA(key);
  ASSERT_TRUE(private_rsa.ok()) << private_rsa.status();
  // The private key built from the record must pass the library's own consistency check.
  EXPECT_EQ(RSA_check_key(private_rsa->get()), 1);
  absl::StatusOr<bssl::UniquePtr<RSA>> public_rsa =
      AnonymousTokensRSAPublicKeyToRSA(PublicKeyOf(key));
  ASSERT_TRUE(public_rsa.ok()) << public_rsa.status();
  EXPECT_EQ(
      BN_cmp(RSA_get0_n(public_rsa->get()), RSA_get0_n(private_rsa->get())), 0);
  // A key built from public parts only has no private exponent.
  EXPECT_EQ(RSA_get0_d(public_rsa->get()), nullptr);
}

TEST(RsaSqrtTwoTest, IsSqrtTwoTimesTwoToThe2047RoundedUp) {
  // From 2048 bits on the table's floor value is raised by one, so v - 1 <=
  // sqrt(2^4095) < v.
  bssl::UniquePtr<BIGNUM> v = *GetRsaSqrtTwo(2048);
  ASSERT_EQ(BN_num_bits(v.get()), 2048u);
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> below(BN_dup(v.get())), below_square(BN_new()),
      square(BN_new());
  BN_sub_word(below.get(), 1);
  ASSERT_TRUE(BN_sqr(below_square.get(), below.get(), ctx.get()));
  ASSERT_TRUE(BN_sqr(square.get(), v.get(), ctx.get()));
  bssl::UniquePtr<BIGNUM> two_to_4095 = *ComputePowerOfTwo(4095);
  EXPECT_LE(BN_cmp(below_square.get(), two_to_4095.get()), 0);
  EXPECT_GT(BN_cmp(square.get(), two_to_4095.get()), 0);
  // Pins the leading hex digits so a change in the table's word order would be caught.
  EXPECT_EQ(Hex(*v).substr(0, 16), "b504f333f9de6484");

  // Sizes other than 2048 are scaled from the same table and must still have exactly the requested
  // bit length.
  for (int bits : {1024, 1536, 3072, 4096}) {
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> scaled = GetRsaSqrtTwo(bits);
    ASSERT_TRUE(scaled.ok()) << bits;
    EXPECT_EQ(BN_num_bits(scaled->get()), static_cast<unsigned>(bits));
  }
}

TEST(PowerOfTwoAndLcmTest, Compute) {
  EXPECT_EQ(BN_get_word(ComputePowerOfTwo(5)->get()), 32u);
  // 2^3000 has its single set bit at position 3000, so it is 3001 bits long.
  EXPECT_EQ(BN_num_bits(ComputePowerOfTwo(3000)->get()), 3001u);
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  // Safe primes 23 = 2*11+1 and 47 = 2*23+1: lcm(22, 46) = 506 = 22 * 46 / 2.
  bssl::UniquePtr<BIGNUM> a(BN_new()), b(BN_new());
  BN_set_word(a.get(), 22);
  BN_set_word(b.get(), 46);
  EXPECT_EQ(BN_get_word(ComputeCarmichaelLcm(*a, *b, *ctx)->get()), 506u);
}

TEST(RsaSsaPssDerTest, WritesASubjectPublicKeyInfoWithFixedPssParameters) {
  // A null key is refused before any encoding, with this exact message.
  EXPECT_EQ(RsaSsaPssPublicKeyToDerEncoding(nullptr).status(),
            absl::InvalidArgumentError("Public Key rsa is null."));

  bssl::UniquePtr<RSA> rsa = *AnonymousTokensRSAPublicKeyToRSA(
      PublicKeyOf(StrongRsa2048PrivateKeyForTesting()));
  absl::StatusOr<std::string> der = RsaSsaPssPublicKeyToDerEncoding(rsa.get());
  ASSERT_TRUE(der.ok()) << der.status();

  // Walk the structure: every element must be where RFC 4055 puts it and
  // nothing may follow.
  auto oid_text = [](CBS* parent) {
    CBS oid;
    EXPECT_TRUE(CBS_get_asn1(parent, &oid, CBS_ASN1_OBJECT));
    char* text = CBS_asn1_oid_to_text(&oid);
    std::string result(text != nullptr ? text : "");
    OPENSSL_free(text);
    return result;
  };
  // Each CBS is a view into der; every get call advances the parent past the element it returns.
  CBS input, spki, algorithm, params, tagged, seq, mgf_hash, bits;
  CBS_init(&input, reinterpret_cast<const uint8_t*>(der->data()), der->size());
  ASSERT_TRUE(CBS_get_asn1(&input, &spki, CBS_ASN1_SEQUENCE));
  // The outer SEQUENCE must cover the whole encoding with no trailing bytes.
  EXPECT_EQ(CBS_len(&input), 0u);
  ASSERT_TRUE(CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(oid_text(&algorithm), kRsaSsaPssOid);
  ASSERT_TRUE(CBS_get_asn1(&algorithm, &params, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(
      &params, &tagged, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
  ASSERT_TRUE(CBS_get_asn1(&tagged, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(oid_text(&seq), kSha384Oid);
  // The hash AlgorithmIdentifier holds only the OID, with its parameters absent.
  EXPECT_EQ(CBS_len(&seq), 0u) << "no NULL parameters";
  ASSERT_TRUE(CBS_get_asn1(
      &params, &tagged, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1));
  ASSERT_TRUE(CBS_get_asn1(&tagged, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(oid_text(&seq), kRsaSsaPssMgf1Oid);
  ASSERT_TRUE(CBS_get_asn1(&seq, &mgf_hash, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(oid_text(&mgf_hash), kSha384Oid);
  ASSERT_TRUE(CBS_get_asn1(
      &params, &tagged, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2));
  // PSS parameter [2] is the salt length, fixed at 48 whatever the key.
  uint64_t salt = 0;
  ASSERT_TRUE(CBS_get_asn1_uint64(&tagged, &salt));
  EXPECT_EQ(salt, 48u);
  // Parameter [3], the trailer field, must be absent, leaving params empty.
  EXPECT_EQ(CBS_len(&params), 0u);
  ASSERT_TRUE(CBS_get_asn1(&spki, &bits, CBS_ASN1_BITSTRING));
  // Starts at a nonzero value so that reading zero is a real result.
  uint8_t unused_bits = 0xff;
  // A BIT STRING begins with its count of unused bits, which must be 0 for whole-byte key data.
  ASSERT_TRUE(CBS_get_u8(&bits, &unused_bits));
  EXPECT_EQ(unused_bits, 0);
  // The remaining bytes must parse as a PKCS#1 RSAPublicKey with the original modulus.
  bssl::UniquePtr<RSA> parsed(RSA_parse_public_key(&bits));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(BN_cmp(RSA_get0_n(parsed.get()), RSA_get0_n(rsa.get())), 0);
}

TEST(PublicMetadataTest, WorkedExampleAtASmallSize) {
  bssl::UniquePtr<BIGNUM> n = SmallEvenLengthModulus();
  // The modulus is passed to HKDF as its 32-byte big-endian form.
  const std::string modulus = *BignumToString(*n, 32);
  // The first 16 bytes of the 32-byte HKDF output.
  EXPECT_EQ(
      Hex(**internal::PublicMetadataHashWithHKDF(kMetadataOne, modulus, 16)),
      "7b84327bad7c1b2f4ae73ca3531d70b9");

  absl::StatusOr<bssl::UniquePtr<BIGNUM>> exponent =
      PublicMetadataExponent(*n, kMetadataOne);
  ASSERT_TRUE(exponent.ok()) << exponent.status();
  // Worked example: HKDF gave top byte 0x7b; clearing its second-highest bit gives 0x3b, and the
  // low byte 0xb9 is already odd, so the rest is unchanged.
  EXPECT_EQ(Hex(**exponent), "3b84327bad7c1b2f4ae73ca3531d70b9");
  // 0x3b has its highest set bit at position 5 of the top byte, so 128 - 2 = 126 bits.
  EXPECT_EQ(BN_num_bits(exponent->get()), 126u);

  // The expected bytes are the three-byte prefix, the length 8 in four big-endian bytes, the eight
  // metadata bytes, then the message.
  EXPECT_EQ(
      absl::BytesToHexString(EncodeMessagePublicMetadata("abc", kMetadataOne)),
      "6d7367"
      "00000008"
      "0000000000000001"
      "616263");
}

TEST(PublicMetadataTest, EmptyMetadataStillCounts) {
  // Present but empty metadata still adds the prefix and a zero length, ten bytes in all, so it
  // differs from having no metadata.
  EXPECT_EQ(EncodeMessagePublicMetadata("abc", ""),
            std::string("msg\x00\x00\x00\x00"
                        "abc",
                        10));
  // Derived from the IKM "key" || 0x00 alone.
  EXPECT_EQ(Hex(**PublicMetadataExponent(*SmallEvenLengthModulus(), "")),
            "25fb1819fc0c13ff52361915fdc09063");
}

TEST(PublicMetadataTest, ExponentOfA2048BitModulus) {
  bssl::UniquePtr<BIGNUM> n =
      *StringToBignum(StrongRsa2048PrivateKeyForTesting().n());
  // Covers empty, short and long metadata against a real 2048-bit modulus.
  for (const std::string& metadata :
       {std::string(), kMetadataOne, std::string(300, 'x')}) {
    bssl::UniquePtr<BIGNUM> exponent = *PublicMetadataExponent(*n, metadata);
    EXPECT_TRUE(BN_is_odd(exponent.get()));
    // The exponent is 128 bytes with its two top bits clear, so it has at most 1022 bits.
    EXPECT_LE(BN_num_bits(exponent.get()), 1022u) << "below 2^1022";
    EXPECT_GT(BN_num_bits(exponent.get()), 900u);
  }
  // Different metadata must give different exponents.
  EXPECT_NE(BN_cmp(PublicMetadataExponent(*n, "a")->get(),
                   PublicMetadataExponent(*n, "b")->get()),
            0);
}

// 2^254 + 1 is 255 bits long, an odd length, so no half-length exponent exists.
TEST(PublicMetadataTest, OddLengthModulusIsRefused) {
  bssl::UniquePtr<BIGNUM> n(BN_new());
  BN_set_bit(n.get(), 254);
  BN_add_word(n.get(), 1);
  EXPECT_EQ(
      PublicMetadataExponent(*n, kMetadataOne).status(),
      absl::InvalidArgumentError("Strong RSA modulus should be even length."));
}

// The expected value is 65537 times the worked-example exponent from above, computed without
// reduction modulo n.
TEST(PublicMetadataTest, FinalExponentIsTheUnreducedProduct) {
  bssl::UniquePtr<BIGNUM> n = SmallEvenLengthModulus();
  bssl::UniquePtr<BIGNUM> e(BN_new());
  BN_set_word(e.get(), 65537);
  bssl::UniquePtr<BIGNUM> product =
      *ComputeFinalExponentUnderPublicMetadata(*n, *e, kMetadataOne);
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> expected(BN_new());
  BN_mul(expected.get(), e.get(),
         FromHex("3b84327bad7c1b2f4ae73ca3531d70b9").get(), ctx.get());
  EXPECT_EQ(BN_cmp(product.get(), expected.get()), 0);
}

}  // namespace
}  // namespace anonymous_tokens
}  // namespace private_membership
