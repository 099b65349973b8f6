/*
 * Tests the Base32 encoders and decoders against the RFC 4648 vectors, then checks decoding edge
 * cases, output buffers that are too small, random round trips and the single-group converters.
 * The string forms are expected to replace their output, and on failure to leave it empty. The
 * buffer forms are expected to keep whatever they wrote before running out of room.
 */
#include "strings/base32.h"

#include <cstring>
#include <string>

#include "absl/random/random.h"
#include "gtest/gtest.h"

namespace {

// RFC 4648 section 10.
TEST(Base32Test, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* base32;
    const char* base32hex;
  } kCases[] = {
      {"", "", ""},
      {"f", "MY======", "CO======"},
      {"fo", "MZXQ====", "CPNG===="},
      {"foo", "MZXW6===", "CPNMU==="},
      {"foob", "MZXW6YQ=", "CPNMUOG="},
      {"fooba", "MZXW6YTB", "CPNMUOJ1"},
      {"foobar", "MZXW6YTBOI======", "CPNMUOJ1E8======"},
  };
  for (const auto& c : kCases) {
    std::string encoded;
    EXPECT_TRUE(strings::Base32Escape(c.bytes, &encoded));
    EXPECT_EQ(encoded, c.base32);
    EXPECT_TRUE(strings::Base32HexEscape(c.bytes, &encoded));
    EXPECT_EQ(encoded, c.base32hex);
    EXPECT_EQ(strings::CalculateBase32EscapedLen(std::strlen(c.bytes)),
              std::strlen(c.base32));

    // Starting from "junk" checks that decoding replaces dest instead of appending to it.
    std::string decoded = "junk";
    EXPECT_TRUE(
        strings::Base32Unescape(c.base32, std::strlen(c.base32), &decoded));
    EXPECT_EQ(decoded, c.bytes);
    decoded = "junk";
    EXPECT_TRUE(strings::Base32HexUnescape(c.base32hex, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(Base32Test, EscapeNeedsRoomForEachWholeGroup) {
  const unsigned char bytes[6] = {'f', 'o', 'o', 'b', 'a', 'r'};
  char out[16];
  EXPECT_EQ(strings::Base32Escape(bytes, 6, out, 16), 16u);
  // 15 characters hold the first group but not the second, so the call returns 0 even though 8
  // were written.
  EXPECT_EQ(strings::Base32Escape(bytes, 6, out, 15), 0u);
  EXPECT_EQ(std::string(out, 8), "MZXW6YTB");  // The first group stays written.
  EXPECT_EQ(strings::Base32HexEscape(bytes, 6, out, 7), 0u);
  // Empty input writes nothing, so it returns 0, the same value as the out-of-room case.
  EXPECT_EQ(strings::Base32Escape(bytes, 0, out, 16), 0u);
}

TEST(Base32Test, DecodingForms) {
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } kCases[] = {
      {"mzxw6ytboi======", true, "foobar"},  // Lower case.
      {"MzXw6YtBoI", true, "foobar"},        // Mixed case, no padding.
      {"MY", true, "f"},                     // A short group counts as padded.
      {"MY======MY======", true, "ff"},      // Two padded groups in a row.
      {"MZXW6===MZXW6===", true, "foofoo"},
      {"MZXW6=AB", true,
       "foo"},  // Valid characters after the first "=" are ignored.
      {"MZXW6=A=", true, "foo"},
      {"========", true, ""},
      {"MZXW6=a!", false, ""},   // ... invalid ones are not.
      {"MZXW 6YTB", false, ""},  // A blank.
      {"MZXW1YTB", false, ""},   // 1 is not in the Base32 alphabet.
      {"M=======", false,
       ""},  // 1, 3 or 6 characters before "=": no RFC 4648 group.
      {"MZX=====", false, ""},
      {"MZXW6Y==", false, ""},
      {"MZXW6YT", true, "foob"},
      {"MZXW6YTBM", false, ""},  // A last group of 1 character.
  };
  for (const auto& c : kCases) {
    std::string decoded = "junk";
    // Failing cases expect "" as their bytes, which checks that dest is cleared on failure.
    EXPECT_EQ(strings::Base32Unescape(c.text, std::strlen(c.text), &decoded),
              c.ok)
        << c.text;
    EXPECT_EQ(decoded, c.bytes) << c.text;
  }
  std::string decoded;
  EXPECT_TRUE(strings::Base32HexUnescape("cpnmuoj1e8", &decoded));
  EXPECT_EQ(decoded, "foobar");
  EXPECT_FALSE(strings::Base32HexUnescape(
      "CPNMUOJW", &decoded));  // W is beyond base32hex's V.
  EXPECT_EQ(decoded, "");
}

TEST(Base32Test, UnescapeIntoABuffer) {
  char out[8];
  // The decoded bytes are 6, so an 8-byte buffer is large enough.
  EXPECT_EQ(strings::Base32Unescape("MZXW6YTBOI======", 16, out, 8), 6);
  EXPECT_EQ(std::string(out, 6), "foobar");
  EXPECT_EQ(strings::Base32Unescape("MZXW6YTBOI======", 16, out, 5),
            -1);                            // Full before the last byte.
  EXPECT_EQ(std::string(out, 5), "fooba");  // What fit stays.
  // Exactly 5 bytes fit exactly 5, so the buffer being full after the last byte is no error.
  EXPECT_EQ(strings::Base32Unescape("MZXW6YTB", 8, out, 5), 5);
  EXPECT_EQ(strings::Base32Unescape("MZ XW6YTB", 9, out, 8), -1);
  EXPECT_EQ(strings::Base32Unescape("", 0, out, 0), 0);
}

TEST(Base32Test, RandomBytesRoundTrip) {
  absl::BitGen gen;
  for (int i = 0; i < 2000; ++i) {
    // Lengths from 0 to 39 cover every remainder modulo 5, so every form of padded last group is
    // exercised.
    std::string bytes(absl::Uniform<size_t>(gen, 0, 40), '\0');
    for (char& b : bytes)
      b = static_cast<char>(absl::Uniform<unsigned>(gen, 0, 256));
    std::string encoded;
    std::string decoded;
    strings::Base32Escape(bytes, &encoded);
    ASSERT_TRUE(
        strings::Base32Unescape(encoded.data(), encoded.size(), &decoded));
    EXPECT_EQ(decoded, bytes);
    strings::Base32HexEscape(bytes, &encoded);
    ASSERT_TRUE(strings::Base32HexUnescape(encoded, &decoded));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base32Test, GroupConversions) {
  const unsigned char bytes[5] = {'f', 'o', 'o', 'b', 'a'};
  char digits[8];
  strings::FiveBytesToEightBase32Digits(bytes, digits);
  EXPECT_EQ(std::string(digits, 8), "MZXW6YTB");
  unsigned char back[5];
  strings::EightBase32DigitsToFiveBytes(digits, back);
  EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
  char hex[10];
  strings::EightBase32DigitsToTenHexDigits("MZXW6YTB", hex);
  EXPECT_EQ(std::string(hex, 10), "666f6f6261");
  // Upper-case hex is accepted and must give the same group as the lower-case digits above.
  strings::TenHexDigitsToEightBase32Digits("666F6F6261", digits);
  EXPECT_EQ(std::string(digits, 8), "MZXW6YTB");
  strings::TenHexDigitsToEightBase32Digits(
      "66zz6f6261", digits);  // Non-hex reads as 0: 66 00 6f 62 61.
  EXPECT_EQ(std::string(digits, 8), "MYAG6YTB");
}

}  // namespace
