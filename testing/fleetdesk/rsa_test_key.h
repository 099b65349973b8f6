// RSA keys for tests of signature checks: made fresh (2048 bits, exponent
// 65537), so that no key material lives in the tree.
//
//   const vt_testing::RsaTestKey& key = vt_testing::RsaTestKey::Shared(0);
//   std::string signature = key.Sign(vt_testing::RsaTestKey::kSha1, data);
//   verify(data, signature, key.PublicKeyDer());

#ifndef TESTING_FLEETDESK_RSA_TEST_KEY_H_
#define TESTING_FLEETDESK_RSA_TEST_KEY_H_

#include <memory>
#include <string>

#include "absl/strings/string_view.h"

struct evp_pkey_st;

namespace vt_testing {

class RsaTestKey {
 public:
  enum Digest { kSha1, kSha256 };

  // A new key of `bits` bits.
  explicit RsaTestKey(int bits = 2048);
  ~RsaTestKey();
  RsaTestKey(const RsaTestKey&) = delete;
  RsaTestKey& operator=(const RsaTestKey&) = delete;

  // Key number `index` of a few made once per process and kept to its end:
  // generating keys is slow under the sanitizers.
  static const RsaTestKey& Shared(int index);

  // The public key as a DER SubjectPublicKeyInfo (294 bytes for 2048 bits).
  std::string PublicKeyDer() const;

  // A PKCS #1 v1.5 signature over `data` with `digest`.
  std::string Sign(Digest digest, absl::string_view data) const;

 private:
  evp_pkey_st* key_;
};

}  // namespace vt_testing

#endif  // TESTING_FLEETDESK_RSA_TEST_KEY_H_
