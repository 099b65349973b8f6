/*
 * Compares MD5HexString with known digests, including empty input and an embedded NUL, and checks
 * the raw array's first and last bytes.
 */
#include "platform/security/message_digest.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

// RFC 1321, appendix A.5.
TEST(MD5Test, KnownAnswers) {
  const struct {
    std::string input;
    std::string hex;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MD5HexString(c.input), c.hex) << c.input;
  }
  // 0x90 and 0x72 are the first and last hex pairs of the "abc" answer, which shows the array is
  // in byte order.
  const MD5Digest abc = MD5("abc");
  EXPECT_EQ(abc[0], 0x90);
  EXPECT_EQ(abc[15], 0x72);
}

}  // namespace
}  // namespace platform
