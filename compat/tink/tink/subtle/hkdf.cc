#include "tink/subtle/hkdf.h"

#include <cstdint>

#include "openssl/hkdf.h"
#include "tink/internal/md_util.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

util::Status Derive(HashType hash, absl::string_view ikm,
                    absl::string_view salt, absl::string_view info,
                    uint8_t* out, size_t out_len) {
  util::StatusOr<const EVP_MD*> md = internal::EvpHashFromHashType(hash);
  if (!md.ok()) return md.status();
  if (HKDF(out, out_len, *md, reinterpret_cast<const uint8_t*>(ikm.data()),
           ikm.size(), reinterpret_cast<const uint8_t*>(salt.data()),
           salt.size(), reinterpret_cast<const uint8_t*>(info.data()),
           info.size()) != 1) {
    return absl::InternalError("BoringSSL's HKDF failed");
  }
  return util::OkStatus();
}

}  // namespace

util::StatusOr<util::SecretData> Hkdf::ComputeHkdf(HashType hash,
                                                   const util::SecretData& ikm,
                                                   absl::string_view salt,
                                                   absl::string_view info,
                                                   size_t out_len) {
  util::SecretData out(out_len);
  util::Status status = Derive(hash, util::SecretDataAsStringView(ikm), salt,
                               info, out.data(), out_len);
  if (!status.ok()) return status;
  return out;
}

util::StatusOr<std::string> Hkdf::ComputeHkdf(HashType hash,
                                              absl::string_view ikm,
                                              absl::string_view salt,
                                              absl::string_view info,
                                              size_t out_len) {
  std::string out(out_len, '\0');
  util::Status status = Derive(hash, ikm, salt, info,
                               reinterpret_cast<uint8_t*>(out.data()), out_len);
  if (!status.ok()) return status;
  return out;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
