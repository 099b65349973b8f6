/*
 * Tests PemParser::ParseRsaPublicKey against fresh RSA keys. Generate makes a key with exponent
 * 65537 and, through WritePem, writes its public half both as a SubjectPublicKeyInfo block and as
 * a PKCS#1 block. Each test parses one of these, or a damaged copy, and compares the result with
 * the generated key.
 */
#include "tink/subtle/pem_parser_boringssl.h"

#include <string>

#include "gtest/gtest.h"
#include "openssl/bio.h"
#include "openssl/bn.h"
#include "openssl/err.h"
#include "openssl/pem.h"
#include "openssl/rsa.h"
#include "tink/internal/bn_util.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

struct GeneratedKey {
  bssl::UniquePtr<RSA> rsa;
  std::string spki_pem;   // "PUBLIC KEY"
  std::string pkcs1_pem;  // "RSA PUBLIC KEY"
};

template <typename Writer>
std::string WritePem(RSA* rsa, Writer write) {
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(write(bio.get(), rsa), 1);
  const uint8_t* data;
  size_t len;
  // The pointer refers to the BIO's own buffer, so it is copied into a string before the BIO is
  // freed.
  BIO_mem_contents(bio.get(), &data, &len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

GeneratedKey Generate(int bits) {
  GeneratedKey key;
  key.rsa.reset(RSA_new());
  bssl::UniquePtr<BIGNUM> e(BN_new());
  // RSA_F4 is 65537, which is why the expected exponent is the bytes 01 00 01.
  BN_set_word(e.get(), RSA_F4);
  EXPECT_EQ(RSA_generate_key_ex(key.rsa.get(), bits, e.get(), nullptr), 1);
  key.spki_pem = WritePem(key.rsa.get(), [](BIO* bio, RSA* rsa) {
    return PEM_write_bio_RSA_PUBKEY(bio, rsa);
  });
  key.pkcs1_pem = WritePem(key.rsa.get(), [](BIO* bio, RSA* rsa) {
    return PEM_write_bio_RSAPublicKey(bio, rsa);
  });
  return key;
}

TEST(PemParserTest, ParsesTheModulusAndExponentOfASubjectPublicKeyInfo) {
  const GeneratedKey key = Generate(2048);
  std::unique_ptr<internal::RsaPublicKey> parsed =
      PemParser::ParseRsaPublicKey(key.spki_pem);
  ASSERT_NE(parsed, nullptr);
  // A 2048-bit modulus is 2048/8 = 256 bytes, so it is padded to that width.
  EXPECT_EQ(parsed->n,
            *internal::BignumToString(RSA_get0_n(key.rsa.get()), 256));
  EXPECT_EQ(parsed->e, std::string("\x01\x00\x01", 3));
}

TEST(PemParserTest, DoesNotCheckTheKeySize) {
  std::unique_ptr<internal::RsaPublicKey> parsed =
      PemParser::ParseRsaPublicKey(Generate(1024).spki_pem);
  ASSERT_NE(parsed, nullptr);
  // 1024 bits gives 128 bytes, and the key is still returned.
  EXPECT_EQ(parsed->n.size(), 128u);
}

TEST(PemParserTest, ReturnsNullForAnythingElse) {
  const GeneratedKey key = Generate(1024);
  std::string truncated = key.spki_pem.substr(0, key.spki_pem.size() / 2);
  std::string corrupted = key.spki_pem;
  // Offset 40 falls inside the base64 body, past the 27-character header line, and the character
  // is always swapped for a different one.
  corrupted[40] = corrupted[40] == 'A' ? 'B' : 'A';
  for (const std::string& text : {std::string(), std::string("not a key"),
                                  key.pkcs1_pem, truncated, corrupted}) {
    EXPECT_EQ(PemParser::ParseRsaPublicKey(text), nullptr) << text;
    // Each rejection must also leave BoringSSL's error queue empty.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the parser leaves no errors queued";
  }
}

}  // namespace
}  // namespace subtle
}  // namespace tink
}  // namespace crypto
