/*
 * Exercises the two error helpers. GetOpenSSLError turns its text into an InternalError word for
 * word and leaves OpenSSL's error queue as it found it. GetOneOpenSSLError pops the oldest queued
 * error and formats it, or gives nullopt when the queue is empty.
 */
#include "privacy/net/tundra/crypto/openssl_error.h"

#include "gtest/gtest.h"
#include "openssl/err.h"
#include "openssl/rsa.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

TEST(GetOpenSSLErrorTest,
     IsAnInternalStatusWithExactlyTheTextAndLeavesTheQueue) {
  // An error is queued first so the test can show that the helper leaves it in place.
  ERR_put_error(ERR_LIB_RSA, 0, RSA_R_DATA_TOO_LARGE, "rsa.c", 12);
  EXPECT_EQ(GetOpenSSLError("EVP_AEAD_CTX_seal failure"),
            absl::InternalError("EVP_AEAD_CTX_seal failure"));
  EXPECT_EQ(GetOpenSSLError(""), absl::InternalError(""));
  EXPECT_NE(ERR_peek_error(), 0u) << "the queue is untouched";
  ERR_clear_error();
}

TEST(GetOneOpenSSLErrorTest, PopsTheOldestErrorFormatted) {
  ERR_clear_error();
  EXPECT_EQ(GetOneOpenSSLError(), std::nullopt);

  ERR_put_error(ERR_LIB_RSA, 0, RSA_R_DATA_TOO_LARGE, "first.c", 12);
  ERR_add_error_data(1, "extra detail");
  ERR_put_error(ERR_LIB_BN, 0, 0, "second.c", 34);
  char code_text[1024];
  // The expected code text comes from the library itself, not from a hard-coded string.
  ERR_error_string_n(ERR_PACK(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE), code_text,
                     sizeof(code_text));

  std::optional<std::string> first = GetOneOpenSSLError();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::string("OpenSSL error: first.c:12: ") + code_text +
                        ": extra detail");
  std::optional<std::string> second = GetOneOpenSSLError();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->rfind("OpenSSL error: second.c:34: ", 0), 0u) << *second;
  // The second error has no added data, so the test expects its text to end with a space.
  EXPECT_EQ(second->back(), ' ') << "no data text: " << *second;
  EXPECT_EQ(GetOneOpenSSLError(), std::nullopt);
}

}  // namespace
}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
