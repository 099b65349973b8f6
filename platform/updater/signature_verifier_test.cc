/*
 * Tests RVSignatureVerifier with signatures made by shared RSA test keys. A table crosses
 * algorithm number, signature digest, key and data, and expects success only when all four agree.
 * Each failure must carry an invalid-signature error of the verifier's domain. Further tests feed
 * data in pieces, check that a verifier answers only once, and list inputs for which no verifier
 * is made at all.
 */
#include "platform/updater/signature_verifier.h"

#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "platform/foundation/error.h"
#include "testing/fleetdesk/rsa_test_key.h"

namespace {

using vt_testing::RsaTestKey;

// A null verifier also gives false but leaves error unset. Every table case uses a known algorithm
// and an RSA key, so its failures come from verifyFinal.
bool Verify(int64_t algorithm, const std::string& signature,
            const std::string& key, const std::string& data,
            RVOutParameter* error = nullptr) {
  auto verifier =
      RVSignatureVerifier::verifierWithAlgorithm(algorithm, signature, key);
  if (verifier == nullptr) return false;
  verifier->verifyUpdate(data);
  return verifier->verifyFinal(error);
}

TEST(RVSignatureVerifierTest,
     AlgorithmsSelectTheirDigestAndKeyAndDataMustMatch) {
  const RsaTestKey& signer = RsaTestKey::Shared(0);
  const RsaTestKey& other = RsaTestKey::Shared(1);
  const std::string data = "policy data \x01\x02";
  const std::string sha1 = signer.Sign(RsaTestKey::kSha1, data);
  const std::string sha256 = signer.Sign(RsaTestKey::kSha256, data);
  const std::string key = signer.PublicKeyDer();
  EXPECT_EQ(key.size(), 294u);

  struct Case {
    const char* name;
    int64_t algorithm;
    std::string signature;
    std::string key;
    std::string data;
    bool valid;
  };
  // A SHA-1 signature checked under algorithm 2, and a SHA-256 one under algorithm 1, must fail.
  // This shows the number really chooses the digest.
  const Case cases[] = {
      {"SHA-1 under algorithm 1", 1, sha1, key, data, true},
      {"SHA-256 under algorithm 2", 2, sha256, key, data, true},
      {"SHA-1 signature under algorithm 2", 2, sha1, key, data, false},
      {"SHA-256 signature under algorithm 1", 1, sha256, key, data, false},
      {"another key", 1, sha1, other.PublicKeyDer(), data, false},
      {"other data", 1, sha1, key, data + "x", false},
      {"no signature", 1, "", key, data, false},
      {"a cut signature", 1, sha1.substr(1), key, data, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVOutParameter error = RVOutParameter::parameter();
    EXPECT_EQ(Verify(c.algorithm, c.signature, c.key, c.data, &error), c.valid);
    // The cast yields null when nothing was written. Valid cases must leave the holder empty.
    auto made = std::dynamic_pointer_cast<const platform::Error>(error.value());
    if (c.valid) {
      EXPECT_EQ(made, nullptr);
    } else {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->domain(), RVSignatureVerifier::kErrorDomain);
      // Empty and cut signatures report the same invalid-signature code, not a separate one.
      EXPECT_EQ(made->code(), RVSignatureVerifier::kInvalidSignatureError);
    }
  }
}

// The signature covers "abcdef". Feeding "ab", an empty piece and "cdef" must verify as that whole
// string.
TEST(RVSignatureVerifierTest, DataFedInPiecesCountsAsAWhole) {
  const RsaTestKey& signer = RsaTestKey::Shared(0);
  const std::string signature = signer.Sign(RsaTestKey::kSha256, "abcdef");
  auto verifier = RVSignatureVerifier::verifierWithAlgorithm(
      2, signature, signer.PublicKeyDer());
  ASSERT_NE(verifier, nullptr);
  verifier->verifyUpdate("ab");
  verifier->verifyUpdate("");
  verifier->verifyUpdate("cdef");
  EXPECT_TRUE(verifier->verifyFinal(nullptr));
  // It answers once.
  RVOutParameter error = RVOutParameter::parameter();
  // The first answer was true, yet the second call answers false with the already-finished code,
  // not a repeat of the result.
  EXPECT_FALSE(verifier->verifyFinal(&error));
  auto made = std::dynamic_pointer_cast<const platform::Error>(error.value());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->code(), RVSignatureVerifier::kAlreadyFinishedError);
}

TEST(RVSignatureVerifierTest,
     NoVerifierForUnknownAlgorithmsOrKeysThatAreNoRsaKey) {
  const std::string key = RsaTestKey::Shared(0).PublicKeyDer();
  const std::string ed25519 = absl::HexStringToBytes(  // Ed25519, as SPKI
      "302a300506032b6570032100d75a980182b10ab7d54bfed3c964073a0ee172f3daa623"
      "25af021a68f707511a");
  struct Case {
    const char* name;
    int64_t algorithm;
    std::string key;
  };
  // Algorithms 0, 3 and -1 fall outside the two known numbers. A truncated key fails parsing, and
  // a trailing zero byte fails the leftover-length check.
  const Case cases[] = {
      {"algorithm 0", 0, key},
      {"algorithm 3", 3, key},
      {"algorithm -1", -1, key},
      {"no key", 1, ""},
      {"a truncated key", 1, key.substr(0, key.size() - 1)},
      {"a key with a byte after it", 1, key + std::string(1, '\0')},
      {"bytes that are no key", 1, "not a key"},
      {"an Ed25519 key", 1, ed25519},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature bytes are never looked at while building a verifier, so "sig" does not matter
    // here.
    EXPECT_EQ(
        RVSignatureVerifier::verifierWithAlgorithm(c.algorithm, "sig", c.key),
        nullptr);
  }
}

}  // namespace
