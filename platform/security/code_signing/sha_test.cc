/*
 * Checks the in-house SHA-1 and SHA-256 in three ways: against published known answers, against
 * the SHA1 and SHA256 functions of openssl/sha.h for every message length from 0 to 300 bytes fed
 * in uneven pieces, and through HexDecode's accepted and refused inputs.
 */
#include "platform/security/code_signing/sha.h"

#include <openssl/sha.h>

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct KnownAnswer {
  std::string message;
  std::string sha1;
  std::string sha256;
};

// FIPS 180-4 examples: one block, empty, two blocks (the 448-bit message
// whose padding spills into a second block) and the million "a"s.
TEST(ShaTest, KnownAnswers) {
  const KnownAnswer cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const KnownAnswer& c : cases) {
    // Only the first 16 characters go into the trace, so a failure on the million-byte message
    // does not flood the output.
    SCOPED_TRACE(c.message.substr(0, 16));
    EXPECT_EQ(HexEncode(Sha1Of(c.message)), c.sha1);
    EXPECT_EQ(HexEncode(Sha256Of(c.message)), c.sha256);
  }
}

// Every length around the block and padding boundaries, fed in uneven pieces,
// against an independent implementation.
TEST(ShaTest, AgreesWithBoringSslAcrossLengthsAndPieces) {
  std::string message;
  // `message` holds exactly `length` bytes on each pass, because the byte is appended at the end
  // of the loop. The first pass is therefore the empty message, and no Update is called at all.
  for (size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    Sha1 sha1;
    Sha256 sha256;
    // Piece sizes run 1, 4, 13, 40, 50, 9, 28, and so on (50*3 % 71 + 1 = 9), always between 1 and
    // 71. They cross the 64-byte block edge at many offsets. substr clamps the last piece to what
    // is left.
    for (size_t done = 0, piece = 1; done < message.size();
         done += piece, piece = piece * 3 % 71 + 1) {
      const std::string part = message.substr(done, piece);
      sha1.Update(part);
      sha256.Update(part);
    }
    uint8_t expected1[SHA_DIGEST_LENGTH];
    uint8_t expected256[SHA256_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
         expected1);
    SHA256(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
           expected256);
    // Both sides go through HexEncode, so a mismatch prints as readable digits rather than raw
    // bytes.
    EXPECT_EQ(HexEncode(sha1.Final()), HexEncode(expected1, sizeof expected1));
    EXPECT_EQ(HexEncode(sha256.Final()),
              HexEncode(expected256, sizeof expected256));
    // Varies every byte, including high ones. For length 1 the byte is (131 + 7) mod 256 = 138.
    message.push_back(static_cast<char>(length * 131 + 7));
  }
}

TEST(ShaTest, HexDecodeTakesBothCasesAndRefusesTheRest) {
  std::string bytes;
  EXPECT_TRUE(HexDecode("00ff7Fa0", &bytes));
  EXPECT_EQ(bytes, std::string("\x00\xff\x7f\xa0", 4));
  // A successful decode of "" leaves `bytes` empty, so the earlier four bytes must not survive.
  EXPECT_TRUE(HexDecode("", &bytes));
  EXPECT_EQ(bytes, "");
  // The inputs are an odd count, a non-hex letter, a sign, a leading space and a "0x" prefix. Each
  // must be refused.
  for (const char* bad : {"0", "0g", "+1", " 01", "0x01"}) {
    EXPECT_FALSE(HexDecode(bad, &bytes)) << bad;
  }
}

}  // namespace
}  // namespace platform
