/*
 * Checks ComputeHkdf with SHA-256 against the first three test vectors of RFC 5869 and at the
 * limits of what HKDF accepts. Inputs are built from byte ranges rather than written in hex.
 */
#include "tink/subtle/hkdf.h"

#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

// Returns the bytes from up to to-1; for example, Range(0, 13) gives the 13 bytes 0x00 to 0x0c.
std::string Range(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

struct HkdfCase {
  const char* name;
  std::string ikm;
  std::string salt;
  std::string info;
  size_t length;
  const char* okm_hex;
};

// RFC 5869 appendix A, test cases 1 to 3 (HKDF-SHA256).
class HkdfRfc5869Test : public testing::TestWithParam<HkdfCase> {};

TEST_P(HkdfRfc5869Test, MatchesTheRfc) {
  const HkdfCase& c = GetParam();
  util::StatusOr<util::SecretData> okm = Hkdf::ComputeHkdf(
      SHA256, util::SecretDataFromStringView(c.ikm), c.salt, c.info, c.length);
  ASSERT_TRUE(okm.ok()) << okm.status();
  EXPECT_EQ(absl::BytesToHexString(util::SecretDataAsStringView(*okm)),
            c.okm_hex);
}

// Case 3 uses an empty salt and info. Case 2 asks for 82 bytes, more than two 32-byte SHA-256
// blocks, so the expansion runs three rounds.
INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfRfc5869Test,
    testing::Values(
        HkdfCase{"case1", std::string(22, '\x0b'), Range(0, 13),
                 Range(0xf0, 0xfa), 42,
                 "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c"
                 "5bf34007208d5b887185865"},
        HkdfCase{
            "case2", Range(0, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100), 82,
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59"
            "045a99cac7827271cb41c65e590e09da32"
            "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        HkdfCase{"case3", std::string(22, '\x0b'), "", "", 42,
                 "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738"
                 "d2d9d201395faa4b61a96c8"}),
    [](const testing::TestParamInfo<HkdfCase>& info) {
      // Names the instances after the cases instead of using numeric indices.
      return std::string(info.param.name);
    });

TEST(HkdfTest, RefusesWhatHkdfCannotDo) {
  const util::SecretData ikm = util::SecretDataFromStringView("ikm");
  // UNKNOWN_HASH has no digest, so the hash lookup fails with InvalidArgument.
  EXPECT_EQ(
      Hkdf::ComputeHkdf(UNKNOWN_HASH, ikm, "salt", "info", 32).status().code(),
      absl::StatusCode::kInvalidArgument);
  // HKDF's expansion is limited to 255 blocks of the hash length.
  EXPECT_FALSE(
      Hkdf::ComputeHkdf(SHA256, ikm, "salt", "info", 255 * 32 + 1).ok());
  // 255 × 32 = 8160 bytes is the exact maximum for SHA-256; one byte more fails.
  EXPECT_TRUE(Hkdf::ComputeHkdf(SHA256, ikm, "salt", "info", 255 * 32).ok());
}

}  // namespace
}  // namespace subtle
}  // namespace tink
}  // namespace crypto
