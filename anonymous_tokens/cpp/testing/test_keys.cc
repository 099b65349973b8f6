/*
 * Supplies RSA key material for tests: a fixed 2048-bit key stored as hex constants with its
 * public key as PEM text, a way to take the public half of a key, freshly generated keys, and PEM
 * encoding of a public key. Every numeric field in the key protos is a big-endian unsigned byte
 * string, decoded from hex for the fixed key and written with BignumToString for generated ones.
 * Failures in generation and PEM encoding return empty values instead of status errors, so callers
 * must check for empty fields or strings.
 */
#include "anonymous_tokens/cpp/testing/test_keys.h"

#include <cstdint>

#include "absl/strings/escaping.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"
#include "openssl/bio.h"
#include "openssl/bn.h"
#include "openssl/pem.h"
#include "openssl/rsa.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// A 2048-bit key whose primes p and q are safe primes (p = 2p' + 1), generated
// once for these tests.
constexpr char kNHex[] =
    "a4820f77cc5264f9db85379d4f0466a137b1288fb9a1e8bf846334726bb2aaa0e12e8e8587"
    "4a311b06ba0d22c5b976792585"
    "8c7f0d023f1d877bd91bf0f303e7eaf669859d0c8f6069eebfa6150ffd7aea847e4e67aab2"
    "d033fc40cac1d81e3b89c7524a"
    "c66ff90e96fdd4bae9f0f200c43cae6e7daf9435689180a124d2bc20add75add47b1f33b2a"
    "13a30ead2d4235793204127338"
    "3a38f4b4595b28a653d053b89a6570f55990291dcaa1c5c38bf243bf29056be5976109511d"
    "a287625326d569962f2dd28146"
    "60f83159d7a210a2afe0aa63892beb705eb675c6dd5f006a3df2a4f57837c640915e5948b2"
    "fbc0e290a5f8195952dc9a9288"
    "e2a0b70c2845";
constexpr char kEHex[] = "010001";
constexpr char kDHex[] =
    "3b65844d365617844938d7c43207fe403e59f631b28e1d79acc49ee6a3310ebf689e8531fc"
    "0f931c5578ee8e3c02c31e69a8"
    "46fa8689659d755207a9397d9cceeb3c8e0c0290cae1be4dc81fa0a235dcdff8f79bba7d5c"
    "f3a4997311621cf4897dad1c6e"
    "c8281cae226142a23c1e555a66801c60e37b76113490b8773652ea3e74225eadcf1320c29a"
    "e8bed222d9c117ea62a830a739"
    "334c4a004de5d38a78cc922134b82759dbbb9f8a85d40de0e54345e83a8e2b3f4465b14146"
    "6ab052af2035c930ac26a00cf8"
    "298e7a9133dea81330ce1b4831449e7640fa39be9b839581718f3732c8e92c34ce89723cce"
    "9aac1038f66d0064ec54a1f1e6"
    "73e71a7b6d2f";
constexpr char kPHex[] =
    "cf961159f02f1cd8f5a79823419be4d6747403171712a0d39731eddb8013ad93f855654d76"
    "4dba059bef00cc6902879964fe"
    "e5f1b3add9fe77a5dcd8daddd30dcc98a26872e795c1f1f5aca63a1ace28e50fea293f076d"
    "0a55aca4cd439c6a276f9d6805"
    "48ab7b180850039f6347f1ad2a8298e8a64e5ce6730f8fae90f9335b";
constexpr char kQHex[] =
    "cae0030af6b1bbbbffc096d1a1b79692e2550b5bf21e662880371591a274fdc7f54dbe98c8"
    "1a9113a0d29e7726611304000a"
    "5c450cd24d14b2f2ad4e64190dd08190e50143177f738cf46b8d24f44c2ff1c28a1914ac32"
    "6b62c7d318e84ed77cbc0d889a"
    "de110f8aa1dc5c0d73b0fd428dead548ec6486a573c93652fa7104df";
constexpr char kDpHex[] =
    "495a27eb75f9cfe1c27c64402110eb3df48c820308be26625e4ce055edde063a01487bb171"
    "9a699f4dc898a9a279a85cc5d9"
    "647b92185ead92ade36a257cb8f569548e1f066b5af9db7c0a73fa983a3d2d2400846ea73b"
    "1aa9c785bc9aa58cc53ea58a7a"
    "438184cfab304af76967a4b8a20adfe965cacefd07af7a001f6e4f7d";
constexpr char kDqHex[] =
    "4d1c644bb084d1c49d6b486819bdbc3fcc4362f3e9cd602b18c0d733e9b9ea142ccb061cf0"
    "4218ce8b1c431b2abd4f0b0030"
    "efed56f8405013cc65cf1c00e1dd54c20c2934a523ce79cf156a2a97a8b5b880a718ed609e"
    "316ef460ea60b246f9a448c899"
    "84ba9b5ba83627cefd2052c30f4a291374b6a8ef0e59768a87a299a5";
constexpr char kCrtHex[] =
    "a1325dd6d7c5d59cf8e9e430467e806fda255fe6f56008f9ab6556868ab044345958ad5056"
    "7890294ffef90b4d467924d0df"
    "6323cde9bcb8b2d9b893a0b29526f588e1f26930ee9f00aedb38238b4278cc589c434de064"
    "827a271d6cb25e7019e23d41ae"
    "5b9b31eb876e12b57970e2f83babf3f3e1f62bb27fb6989131f77a2a";
constexpr char kStrongRsa2048PublicKeyPemText[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEApIIPd8xSZPnbhTedTwRm\n"
    "oTexKI+5oei/hGM0cmuyqqDhLo6Fh0oxGwa6DSLFuXZ5JYWMfw0CPx2He9kb8PMD\n"
    "5+r2aYWdDI9gae6/phUP/XrqhH5OZ6qy0DP8QMrB2B47icdSSsZv+Q6W/dS66fDy\n"
    "AMQ8rm59r5Q1aJGAoSTSvCCt11rdR7HzOyoTow6tLUI1eTIEEnM4Ojj0tFlbKKZT\n"
    "0FO4mmVw9VmQKR3KocXDi/JDvykFa+WXYQlRHaKHYlMm1WmWLy3SgUZg+DFZ16IQ\n"
    "oq/gqmOJK+twXrZ1xt1fAGo98qT1eDfGQJFeWUiy+8DikKX4GVlS3JqSiOKgtwwo\n"
    "RQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// Writes a BIGNUM as exactly len big-endian bytes, with leading zero padding when the number is
// shorter.
std::string Bytes(const BIGNUM* bn, size_t len) {
  return *BignumToString(*bn, len);
}

}  // namespace

const char* const kStrongRsa2048PublicKeyPem = kStrongRsa2048PublicKeyPemText;

// Builds a new proto from the hex constants on each call; the hex is decoded without any check
// that the parts fit together.
RSAPrivateKey StrongRsa2048PrivateKeyForTesting() {
  RSAPrivateKey key;
  key.set_n(absl::HexStringToBytes(kNHex));
  key.set_e(absl::HexStringToBytes(kEHex));
  key.set_d(absl::HexStringToBytes(kDHex));
  key.set_p(absl::HexStringToBytes(kPHex));
  key.set_q(absl::HexStringToBytes(kQHex));
  key.set_dp(absl::HexStringToBytes(kDpHex));
  key.set_dq(absl::HexStringToBytes(kDqHex));
  key.set_crt(absl::HexStringToBytes(kCrtHex));
  return key;
}

// Copies only n and e; no private field reaches the public key.
RSAPublicKey PublicKeyOf(const RSAPrivateKey& private_key) {
  RSAPublicKey key;
  key.set_n(private_key.n());
  key.set_e(private_key.e());
  return key;
}

RSAPrivateKey GenerateRsaPrivateKeyForTesting(int modulus_bits) {
  // The public exponent is RSA_F4, that is 65537.
  bssl::UniquePtr<RSA> rsa(RSA_new());
  bssl::UniquePtr<BIGNUM> e(BN_new());
  if (rsa == nullptr || e == nullptr || BN_set_word(e.get(), RSA_F4) != 1 ||
      RSA_generate_key_ex(rsa.get(), modulus_bits, e.get(), nullptr) != 1) {
    // Any failure yields a default key with every field empty rather than an error.
    return RSAPrivateKey();
  }
  // k is the modulus length in bytes, 256 for 2048 bits; n and d are written at that width.
  const size_t k = RSA_size(rsa.get());
  RSAPrivateKey key;
  key.set_n(Bytes(RSA_get0_n(rsa.get()), k));
  // e is written at its own minimal width, so 65537 takes 3 bytes.
  key.set_e(Bytes(RSA_get0_e(rsa.get()), BN_num_bytes(RSA_get0_e(rsa.get()))));
  key.set_d(Bytes(RSA_get0_d(rsa.get()), k));
  // Prime-sized values are written at half the modulus width, 128 bytes each for a 2048-bit key.
  key.set_p(Bytes(RSA_get0_p(rsa.get()), k / 2));
  key.set_q(Bytes(RSA_get0_q(rsa.get()), k / 2));
  key.set_dp(Bytes(RSA_get0_dmp1(rsa.get()), k / 2));
  key.set_dq(Bytes(RSA_get0_dmq1(rsa.get()), k / 2));
  key.set_crt(Bytes(RSA_get0_iqmp(rsa.get()), k / 2));
  return key;
}

// Returns an empty string when the key cannot be built or encoded.
std::string PublicKeyPemForTesting(const RSAPublicKey& public_key) {
  absl::StatusOr<bssl::UniquePtr<RSA>> rsa =
      CreatePublicKeyRSA(public_key.n(), public_key.e());
  if (!rsa.ok()) return "";
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || PEM_write_bio_RSA_PUBKEY(bio.get(), rsa->get()) != 1)
    return "";
  const uint8_t* data = nullptr;
  size_t len = 0;
  // data points into memory owned by bio, so it is copied into the string before bio is freed at
  // return.
  BIO_mem_contents(bio.get(), &data, &len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace anonymous_tokens
}  // namespace private_membership
