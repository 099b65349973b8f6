/*
 * Maps the hash enum to a BoringSSL digest and runs one-shot HKDF into a secret buffer of the
 * requested length. An unsupported hash fails before the buffer is allocated, and an over-long
 * length fails inside HKDF.
 */
#include "tink/subtle/hkdf.h"

#include <cstdint>

#include "openssl/hkdf.h"
#include "tink/internal/md_util.h"

namespace crypto {
namespace tink {
namespace subtle {

util::StatusOr<util::SecretData> Hkdf::ComputeHkdf(HashType hash,
                                                   const util::SecretData& ikm,
                                                   absl::string_view salt,
                                                   absl::string_view info,
                                                   size_t out_len) {
  util::StatusOr<const EVP_MD*> md = internal::EvpHashFromHashType(hash);
  if (!md.ok()) return md.status();
  // Sized before the call; HKDF either fills all out_len bytes or fails.
  util::SecretData out(out_len);
  if (HKDF(out.data(), out_len, *md, ikm.data(), ikm.size(),
           reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
           reinterpret_cast<const uint8_t*>(info.data()), info.size()) != 1) {
    return absl::InternalError("BoringSSL's HKDF failed");
  }
  return out;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
