/*
 * Pins the fingerprint and byte conversions to fixed answers. The known answers guard the exact
 * joined text and byte order that the service shares, and further tests fix the encoding rules
 * that matter: zero fields as empty text, unescaped separators and signed seconds. The byte tests
 * cover round trips, truncation of a longer output string and short input.
 */
#include "privacy/net/tundra/fingerprint.h"

#include <cstdint>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace privacy::zarn {
namespace {

// EXPECT rather than ASSERT lets a failed digest return 0 while the test still carries on and is
// marked failed.
uint64_t Fingerprint(const PublicMetadata& metadata) {
  uint64_t fingerprint = 0;
  EXPECT_TRUE(FingerprintPublicMetadata(metadata, &fingerprint).ok());
  return fingerprint;
}

TEST(FingerprintPublicMetadataTest, KnownAnswers) {
  // The default record: the joined text is "|||||"; SHA-256 begins 18 67 f7 6f
  // 89 b1 8a 0f.
  EXPECT_EQ(Fingerprint(PublicMetadata()), 1119902661202110232u);
  // The hex is the first eight digest bytes in reverse, because the fingerprint reads them
  // little-endian and Uint64ToBytes writes big-endian.
  EXPECT_EQ(absl::BytesToHexString(Uint64ToBytes(1119902661202110232u)),
            "0f8ab1896ff76718");

  // "US||abc|||".
  PublicMetadata us;
  us.mutable_exit_location()->set_country("US");
  us.set_service_type("abc");
  EXPECT_EQ(Fingerprint(us), 4551518810389625102u);
  EXPECT_EQ(absl::BytesToHexString(Uint64ToBytes(4551518810389625102u)),
            "3f2a3e3e39c8390e");
}

TEST(FingerprintPublicMetadataTest, ZeroValuesAreEmptyTexts) {
  PublicMetadata zero_expiration;
  // Submessages that are present but all zero join to the same "|||||" as absent ones.
  zero_expiration.mutable_expiration();  // Present, but 0 s and 0 ns.
  zero_expiration.mutable_exit_location();
  EXPECT_EQ(Fingerprint(zero_expiration), Fingerprint(PublicMetadata()));

  // "||||5|" is not "|||0|5|".
  PublicMetadata nanos_only;
  nanos_only.mutable_expiration()->set_nanos(5);
  PublicMetadata seconds_and_nanos = nanos_only;
  seconds_and_nanos.mutable_expiration()->set_seconds(1);
  // Seconds of 1 turns "||||5|" into "|||1|5|", so all three fingerprints differ.
  EXPECT_NE(Fingerprint(nanos_only), Fingerprint(PublicMetadata()));
  EXPECT_NE(Fingerprint(nanos_only), Fingerprint(seconds_and_nanos));

  PublicMetadata debug;
  // The enum's nonzero value is written in decimal as the last field.
  debug.set_debug_mode(PublicMetadata::DEBUG_ALL);
  EXPECT_NE(Fingerprint(debug), Fingerprint(PublicMetadata()));
}

TEST(FingerprintPublicMetadataTest, SeparatorsInsideTextsAreNotEscaped) {
  // Both join to "a|b|c||||", so two different records share a fingerprint.
  PublicMetadata country_with_separator;
  country_with_separator.mutable_exit_location()->set_country("a|b");
  country_with_separator.mutable_exit_location()->set_city_geo_id("c");
  PublicMetadata split;
  split.mutable_exit_location()->set_country("a");
  split.mutable_exit_location()->set_city_geo_id("b|c");
  // This equality is expected: the join cannot tell the two records apart.
  EXPECT_EQ(Fingerprint(country_with_separator), Fingerprint(split));
}

TEST(FingerprintPublicMetadataTest, NegativeSecondsKeepTheirSign) {
  PublicMetadata negative;
  // StrCat writes "-900", so the sign reaches the hashed text.
  negative.mutable_expiration()->set_seconds(-900);
  PublicMetadata positive;
  positive.mutable_expiration()->set_seconds(900);
  EXPECT_NE(Fingerprint(negative), Fingerprint(positive));
}

TEST(BytesTest, BigEndianRoundTrip) {
  // The value 1 puts its byte last, which shows the big-endian order.
  EXPECT_EQ(Uint64ToBytes(1), std::string("\0\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(BytesToUint64(std::string("\0\0\0\0\0\0\0\x01", 8)), 1u);
  for (uint64_t value :
       {0ull, 1ull, 0x0102030405060708ull, ~0ull, 1119902661202110232ull}) {
    EXPECT_EQ(BytesToUint64(Uint64ToBytes(value)), value);
  }
  std::string bytes = "longer than eight bytes";
  // The existing 23-byte content is cut back to eight bytes.
  BytesFromUint64(0x0102030405060708ull, &bytes);
  EXPECT_EQ(bytes, "\x01\x02\x03\x04\x05\x06\x07\x08");
  // Only the first eight bytes are read; the trailing 0xFF is ignored.
  EXPECT_EQ(BytesToUint64("\x01\x02\x03\x04\x05\x06\x07\x08\xFF"),
            0x0102030405060708ull);
}

TEST(BytesTest, ShortInputNeverReadsPastItsEnd) {
  EXPECT_EQ(BytesToUint64(""), 0u);
  EXPECT_EQ(BytesToUint64("\x01"), 0x0100000000000000ull);
  // Three bytes fill the top of the value and the rest is zero-padded.
  EXPECT_EQ(BytesToUint64(std::string("\x01\x02\x03", 3)),
            0x0102030000000000ull);
}

}  // namespace
}  // namespace privacy::zarn
