// Hex and bit-string codecs.

#include "strings/hex.h"

#include <string>

#include "gtest/gtest.h"
#include "strings/binary_text.h"

namespace {

// The raw overload writes no terminator, so its output is read back with an explicit length of 8.
// The string overload replaces the old "old" contents.
TEST(HexTest, Encode) {
  const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  char out[8];
  strings::b2a_hex(bytes, out, 4);
  EXPECT_EQ(std::string(out, 8), "009fa0ff");
  EXPECT_EQ(strings::b2a_hex("\x01\xab", 2), "01ab");
  std::string dest = "old";
  strings::b2a_hex("\xff", &dest, 1);
  EXPECT_EQ(dest, "ff");
}

TEST(HexTest, LenientDecode) {
  unsigned char bytes[3];
  strings::a2b_hex("0aF9zz", bytes, 3);  // "zz" is not hex: 0.
  EXPECT_EQ(bytes[0], 0x0a);
  EXPECT_EQ(bytes[1], 0xf9);
  EXPECT_EQ(bytes[2], 0x00);
  // The first byte is compared through unsigned char, since plain char may hold 0xff as a negative
  // value.
  char signed_bytes[2];
  strings::a2b_hex("ff7f", signed_bytes, 2);
  EXPECT_EQ(static_cast<unsigned char>(signed_bytes[0]), 0xff);
  EXPECT_EQ(signed_bytes[1], 0x7f);
  std::string dest = "old";
  // 'g' counts as 0, so "g3" decodes to 0x03.
  strings::a2b_hex("4142g3", &dest, 3);
  EXPECT_EQ(dest, std::string("AB\x03", 3));
}

TEST(HexTest, ByteStringToAscii) {
  std::string dest = "old";
  // The count is clamped to the bytes present, and a count of 0 empties `dest`.
  strings::ByteStringToAscii("\x01\x02\x03", 2, &dest);
  EXPECT_EQ(dest, "0102");
  strings::ByteStringToAscii("\x01\x02\x03", 10, &dest);
  EXPECT_EQ(dest, "010203");
  strings::ByteStringToAscii("\x01", 0, &dest);
  EXPECT_EQ(dest, "");
}

TEST(HexDeathTest, NegativeCountIsFatal) {
  std::string dest;
  EXPECT_DEATH(strings::ByteStringToAscii("ab", -1, &dest),
               "Check bytes_to_read >= 0 failed");
}

TEST(HexTest, StrictDecode) {
  // Each row starts `dest` as "old" to show it is cleared even when decoding fails at once.
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } kCases[] = {
      {"", true, ""},
      {"00ffAB", true, std::string("\x00\xff\xab", 3)},
      {"abc", false, ""},               // Odd length: nothing decoded.
      {"0102zz03", false, "\x01\x02"},  // Stops at the first invalid character.
      {"01 2", false, "\x01"},
  };
  for (const auto& c : kCases) {
    std::string dest = "old";
    EXPECT_EQ(strings::ByteStringFromAscii(c.text, &dest), c.ok) << c.text;
    EXPECT_EQ(dest, c.bytes) << c.text;
  }
}

// With true, the most significant bit comes first. With false, each byte's bits are reversed, so
// 0x01 reads "10000000".
TEST(BinaryTextTest, BothBitOrders) {
  EXPECT_EQ(strings::b2a_bin("\x01", true), "00000001");
  EXPECT_EQ(strings::b2a_bin("\x01", false), "10000000");
  EXPECT_EQ(strings::b2a_bin("\x80\x0f", true), "1000000000001111");
  EXPECT_EQ(strings::b2a_bin("", true), "");
  // Encoding and then decoding in the same bit order gives the bytes back.
  for (bool msb : {true, false}) {
    const std::string bytes("\x00\x5a\xff\x81", 4);
    EXPECT_EQ(strings::a2b_bin(strings::b2a_bin(bytes, msb), msb), bytes);
  }
}

TEST(BinaryTextTest, LenientReading) {
  EXPECT_EQ(strings::a2b_bin("00000001", true), "\x01");
  // Least-significant-first puts the eighth character into bit 7, so a final '1' becomes 0x80.
  EXPECT_EQ(strings::a2b_bin("00000001", false), "\x80");
  EXPECT_EQ(strings::a2b_bin("0000000x", true),
            "\x01");  // Anything but "0" is a set bit.
  EXPECT_EQ(strings::a2b_bin("111", true),
            "\xe0");  // A short group: missing bits clear.
  EXPECT_EQ(strings::a2b_bin("111", false), "\x07");
  const std::string with_nul = std::string("11") + '\0' + "111111111";
  EXPECT_EQ(strings::a2b_bin(with_nul, true),
            std::string("\xc0\x00", 2));  // Reading stops at the NUL.
  EXPECT_EQ(strings::a2b_bin("", true), "");
}

}  // namespace
