/*
 * Reads a PEM-encoded RSA public key with BoringSSL and returns its modulus and exponent as byte
 * strings, or nullptr on any failure.
 */
#include "tink/subtle/pem_parser_boringssl.h"

#include <limits>

#include "openssl/bio.h"
#include "openssl/bn.h"
#include "openssl/err.h"
#include "openssl/pem.h"
#include "tink/internal/bn_util.h"

namespace crypto {
namespace tink {
namespace subtle {

std::unique_ptr<internal::RsaPublicKey> PemParser::ParseRsaPublicKey(
    absl::string_view pem_serialized_key) {
  // Texts longer than the int maximum are refused before BoringSSL sees them.
  if (pem_serialized_key.size() >
      static_cast<size_t>(std::numeric_limits<int>::max()))
    return nullptr;
  bssl::UniquePtr<BIO> bio(
      BIO_new_mem_buf(pem_serialized_key.data(), pem_serialized_key.size()));
  if (bio == nullptr) return nullptr;
  bssl::UniquePtr<RSA> rsa(
      PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (rsa == nullptr) {
    // A refused text is an ordinary outcome here; leave no stale entries for
    // the next caller of the queue.
    ERR_clear_error();
    return nullptr;
  }
  const BIGNUM* n = RSA_get0_n(rsa.get());
  const BIGNUM* e = RSA_get0_e(rsa.get());
  // BN_num_bytes is the smallest byte count that holds the number; for example, it is 3 for the
  // exponent 65537.
  util::StatusOr<std::string> n_bytes =
      internal::BignumToString(n, BN_num_bytes(n));
  util::StatusOr<std::string> e_bytes =
      internal::BignumToString(e, BN_num_bytes(e));
  // If either conversion fails, the whole key is discarded.
  if (!n_bytes.ok() || !e_bytes.ok()) return nullptr;
  auto key = std::make_unique<internal::RsaPublicKey>();
  key->n = *std::move(n_bytes);
  key->e = *std::move(e_bytes);
  return key;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
