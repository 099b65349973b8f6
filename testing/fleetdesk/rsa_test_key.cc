/*
 * Wraps a BoringSSL EVP_PKEY that holds a freshly generated RSA key, and exports and signs with
 * it. Every library failure ends the process through Fail, so callers never handle an error.
 * Shared keeps keys for the whole process behind a mutex, creating them on first request.
 */
#include "testing/fleetdesk/rsa_test_key.h"

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vt_testing {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "RsaTestKey: %s failed\n", what);
  std::abort();
}

}  // namespace

RsaTestKey::RsaTestKey(int bits) {
  bssl::UniquePtr<RSA> rsa(RSA_new());
  bssl::UniquePtr<BIGNUM> exponent(BN_new());
  if (rsa == nullptr || exponent == nullptr ||
      !BN_set_word(exponent.get(), RSA_F4) ||
      !RSA_generate_key_ex(rsa.get(), bits, exponent.get(), nullptr)) {
    Fail("RSA key generation");
  }
  key_ = EVP_PKEY_new();
  // EVP_PKEY_assign_RSA takes over the RSA key when it succeeds, hence the release.
  if (key_ == nullptr || !EVP_PKEY_assign_RSA(key_, rsa.release())) {
    Fail("EVP_PKEY_assign_RSA");
  }
}

RsaTestKey::~RsaTestKey() { EVP_PKEY_free(key_); }

const RsaTestKey& RsaTestKey::Shared(int index) {
  static std::mutex mutex;
  // The vector is never deleted, so the references returned stay valid even during static
  // destruction. Asking first for index 3 creates keys 0 to 3 at once.
  static auto* keys = new std::vector<std::unique_ptr<RsaTestKey>>;
  std::lock_guard<std::mutex> lock(mutex);
  while (static_cast<int>(keys->size()) <= index) {
    keys->push_back(std::make_unique<RsaTestKey>());
  }
  return *(*keys)[index];
}

std::string RsaTestKey::PublicKeyDer() const {
  bssl::ScopedCBB cbb;
  uint8_t* der = nullptr;
  size_t length = 0;
  // CBB_finish hands the DER buffer to the caller, which copies it and frees it with OPENSSL_free.
  if (!CBB_init(cbb.get(), 0) || !EVP_marshal_public_key(cbb.get(), key_) ||
      !CBB_finish(cbb.get(), &der, &length)) {
    Fail("EVP_marshal_public_key");
  }
  std::string bytes(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return bytes;
}

std::string RsaTestKey::Sign(Digest digest, absl::string_view data) const {
  bssl::ScopedEVP_MD_CTX context;
  // Any value other than kSha1 selects SHA-256.
  const EVP_MD* md = digest == kSha1 ? EVP_sha1() : EVP_sha256();
  size_t length = 0;
  // The first EVP_DigestSign, with no output buffer, reports the signature size; the second writes
  // it, and the resize keeps the length that was actually written.
  if (!EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key_) ||
      !EVP_DigestSign(context.get(), nullptr, &length,
                      reinterpret_cast<const uint8_t*>(data.data()),
                      data.size())) {
    Fail("EVP_DigestSign (size)");
  }
  std::string signature(length, '\0');
  if (!EVP_DigestSign(
          context.get(), reinterpret_cast<uint8_t*>(signature.data()), &length,
          reinterpret_cast<const uint8_t*>(data.data()), data.size())) {
    Fail("EVP_DigestSign");
  }
  signature.resize(length);
  return signature;
}

}  // namespace vt_testing
