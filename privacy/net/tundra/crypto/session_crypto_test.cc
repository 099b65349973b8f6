/*
 * Checks SessionCrypto against fixed answers and its error paths: X25519 agreement with the RFC
 * 7748 vectors, IPsec and bridge keys cut from one HKDF output, the order in which remote material
 * and transform settings are checked, the rekey signature with its verification keyset, and
 * initialisation failures. SessionCryptoTestPeer writes private state to set up a chosen private
 * key, a dead random source or a missing big-number context. NewAlice uses it together with a
 * fixed local nonce, so every value derived after SetRemoteKeyMaterial is known in advance.
 * Objects made with plain Create draw random material and are only compared with each other.
 */
#include "privacy/net/tundra/crypto/session_crypto.h"

#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "openssl/curve25519.h"
#include "proto/ed25519.pb.h"
#include "proto/tink.pb.h"
#include "testing/log_capture.h"

namespace privacy {
namespace tundra {
namespace crypto {

// Reaches what known answers and failure paths need: a chosen private key, a
// failing random source, a missing big-number context.
class SessionCryptoTestPeer {
 public:
  // Overwrites the private key and recomputes the public value from it, so GetMyKeyMaterial and
  // the shared key both follow the chosen key; setting private_key_ alone would leave the randomly
  // drawn public value in place.
  static void SetPrivateKey(SessionCrypto& session_crypto,
                            absl::string_view private_key) {
    session_crypto.private_key_ = std::string(private_key);
    uint8_t public_value[X25519_PUBLIC_VALUE_LEN];
    X25519_public_from_private(
        public_value, reinterpret_cast<const uint8_t*>(private_key.data()));
    session_crypto.public_value_.assign(
        reinterpret_cast<const char*>(public_value), sizeof(public_value));
  }

  // Runs initialisation on an object whose random source always fails.
  static absl::Status InitWithFailingRandomSource(const TundraConfig& config) {
    std::unique_ptr<SessionCrypto> session_crypto(new SessionCrypto(config));
    // Replaced before Init runs, so the nonce Init draws comes from a source that returns 0 on
    // every call; InitialisationFailures expects Init to answer with an InternalError.
    session_crypto->random_bytes_ = [](uint8_t*, size_t) { return 0; };
    return session_crypto->Init();
  }

  static absl::Status InitWithoutBigNumberContext(const TundraConfig& config) {
    std::unique_ptr<SessionCrypto> session_crypto(new SessionCrypto(config));
    // Reset before Init so that Init meets a null context; InitialisationFailures expects
    // FailedPrecondition "bn_ctx_ is null".
    session_crypto->bn_ctx_.reset();
    return session_crypto->Init();
  }
};

namespace {

using ::google::crypto::tink::Ed25519PublicKey;
using ::google::crypto::tink::Keyset;

// Values are compared as hex strings so a mismatch prints readably; Bytes turns the hex constants
// into the raw bytes the API takes.
std::string Bytes(const char* hex) { return absl::HexStringToBytes(hex); }
std::string Hex(absl::string_view bytes) {
  return absl::BytesToHexString(bytes);
}

// RFC 7748 section 6.1.
constexpr char kAlicePrivate[] =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kAlicePublic[] =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kBobPublic[] =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr char kShared[] =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
constexpr char kLocalNonce[] = "000102030405060708090a0b0c0d0e0f";
constexpr char kRemoteNonce[] = "101112131415161718191a1b1c1d1e1f";
// HKDF-SHA256(shared, salt = local || remote nonce, info = "Vantor Zarn", 72
// bytes), computed independently.
constexpr char kOkm[] =
    "c5e7ba27ef33e3a66dc4e8170a289f1719eef051833c6360bce1bf5cb1d880cb77db6d7104"
    "6f3f8add8df1786ce3bd099decb415b9ac"
    "163b6552b605049d6a7ed0b89281bcb274ed";
// The same with the two nonces swapped in the salt.
constexpr char kSwappedOkmPrefix[] =
    "0a06f85e8f7fca036d1abf6b0ba213d659fbb5ab94ec0bfd973c77720ab6f370";

// Sets only the protocol and the key length; 256 bits gives 32-byte bridge keys (64 hex
// characters).
TundraConfig Config(TundraConfig::DatapathProtocol protocol,
                    uint32_t key_length = 256) {
  TundraConfig config;
  config.set_datapath_protocol(protocol);
  config.set_cipher_suite_key_length(key_length);
  return config;
}

std::unique_ptr<SessionCrypto> NewAlice(const TundraConfig& config) {
  absl::StatusOr<std::unique_ptr<SessionCrypto>> session_crypto =
      SessionCrypto::Create(config);
  EXPECT_TRUE(session_crypto.ok()) << session_crypto.status();
  // Replaces the key drawn by Create with the RFC private key and fixes the local nonce, so
  // Alice's public value is kAlicePublic and the HKDF salt starts with kLocalNonce.
  SessionCryptoTestPeer::SetPrivateKey(**session_crypto, Bytes(kAlicePrivate));
  (*session_crypto)->SetLocalNonceTestOnly(Bytes(kLocalNonce));
  return *std::move(session_crypto);
}

TEST(SessionCryptoTest, Rfc7748AgreementGivesTheKnownIpSecKeys) {
  vt_testing::ScopedLogCapture logs;
  std::unique_ptr<SessionCrypto> alice = NewAlice(TundraConfig());
  EXPECT_EQ(Hex(alice->GetMyKeyMaterial().public_value), kAlicePublic);
  EXPECT_EQ(Hex(alice->GetMyKeyMaterial().nonce), kLocalNonce);
  // Bob's public value comes with a fixed remote nonce, so the shared secret must equal kShared
  // and the salt is kLocalNonce followed by kRemoteNonce.
  ASSERT_TRUE(
      alice->SetRemoteKeyMaterial(Bytes(kBobPublic), Bytes(kRemoteNonce)).ok());
  // The capture, begun at the top of the test, sees the line SetRemoteKeyMaterial logs.
  EXPECT_TRUE(logs.Contains("Remote key material received"));
  EXPECT_EQ(Hex(*alice->SharedKey()), kShared);
  EXPECT_EQ(*alice->SharedKeyBase64TestOnly(),
            "Sl2dW6TOLeFyjjv0gDUPJeB+IclH0Z4zdvCbPB4WF0I=");

  absl::StatusOr<TransformParams> params = alice->GetTransformParams();
  ASSERT_TRUE(params.ok()) << params.status();
  ASSERT_TRUE(params->has_ipsec());
  const IpSecTransformParams& ipsec = params->ipsec();
  // The 72-byte OKM is cut in order: bytes 0-31 are the uplink key (hex 0-63), 32-63 the downlink
  // key (hex 64-127), 64-67 the uplink salt (hex 128-135) and 68-71 the downlink salt (hex
  // 136-143).
  const std::string okm = kOkm;
  EXPECT_EQ(Hex(ipsec.uplink_key()), okm.substr(0, 64));
  EXPECT_EQ(Hex(ipsec.downlink_key()), okm.substr(64, 64));
  EXPECT_EQ(Hex(ipsec.uplink_salt()), "d0b89281");
  EXPECT_EQ(Hex(ipsec.downlink_salt()), "bcb274ed");
  // The downlink SPI is taken from the object's downlink_spi(), not from the derived bytes.
  EXPECT_EQ(ipsec.downlink_spi(), alice->downlink_spi());
  // Nothing else is set: the session fills in addresses, and the uplink SPI
  // comes from the egress.
  IpSecTransformParams only_keys;
  only_keys.set_uplink_key(ipsec.uplink_key());
  only_keys.set_downlink_key(ipsec.downlink_key());
  only_keys.set_uplink_salt(ipsec.uplink_salt());
  only_keys.set_downlink_salt(ipsec.downlink_salt());
  only_keys.set_downlink_spi(ipsec.downlink_spi());
  // Equal serialisations show that no field beyond these five is set in the returned message.
  EXPECT_EQ(ipsec.SerializeAsString(), only_keys.SerializeAsString());

  // Computed afresh on every call, with the same result.
  EXPECT_EQ(alice->GetTransformParams()->SerializeAsString(),
            params->SerializeAsString());
}

TEST(SessionCryptoTest, BridgeKeysTakeTheConfiguredLength) {
  const std::string okm = kOkm;
  struct Case {
    uint32_t key_length;
    std::string uplink;
    std::string downlink;
  } cases[] = {
      // HKDF output is a prefix of any longer output, so the shorter keys are
      // the first 32 bytes split in two.
      {128, okm.substr(0, 32), okm.substr(32, 32)},
      {256, okm.substr(0, 64), okm.substr(64, 64)},
  };
  // Each case builds its own object and log capture, so one case's log line cannot satisfy another
  // case's check.
  for (const Case& c : cases) {
    vt_testing::ScopedLogCapture logs;
    std::unique_ptr<SessionCrypto> alice =
        NewAlice(Config(TundraConfig::BRIDGE, c.key_length));
    ASSERT_TRUE(
        alice->SetRemoteKeyMaterial(Bytes(kBobPublic), Bytes(kRemoteNonce))
            .ok());
    absl::StatusOr<TransformParams> params = alice->GetTransformParams();
    ASSERT_TRUE(params.ok()) << params.status();
    ASSERT_TRUE(params->has_bridge());
    EXPECT_EQ(Hex(params->bridge().uplink_key()), c.uplink);
    EXPECT_EQ(Hex(params->bridge().downlink_key()), c.downlink);
    // Bridge parameters carry only the two keys; the session id and key length stay unset.
    EXPECT_FALSE(params->bridge().has_session_id());
    EXPECT_FALSE(params->bridge().has_cipher_suite_key_length());
    EXPECT_TRUE(logs.Contains("Computing BridgeKeyMaterial"));
  }
}

TEST(SessionCryptoTest, NonceOrderMatters) {
  std::unique_ptr<SessionCrypto> alice = NewAlice(TundraConfig());
  ASSERT_TRUE(
      alice->SetRemoteKeyMaterial(Bytes(kBobPublic), Bytes(kRemoteNonce)).ok());
  // Swapping the nonces after the remote material is set reverses the salt. The uplink key must
  // then be the first 32 bytes of the swapped-salt OKM, which shows that the salt order follows
  // local and remote roles.
  alice->SetLocalNonceTestOnly(Bytes(kRemoteNonce));
  alice->SetRemoteNonceTestOnly(Bytes(kLocalNonce));
  EXPECT_EQ(Hex(alice->GetTransformParams()->ipsec().uplink_key()),
            kSwappedOkmPrefix);
}

TEST(SessionCryptoTest, RemoteMaterialIsCheckedPublicValueFirst) {
  std::unique_ptr<SessionCrypto> alice = NewAlice(TundraConfig());
  // A 31-byte public value is refused with its length in the message, before the nonce is looked
  // at.
  EXPECT_EQ(alice->SetRemoteKeyMaterial(Bytes(kBobPublic).substr(1),
                                        Bytes(kRemoteNonce)),
            absl::FailedPreconditionError(
                "PublicValue length should be 32 bytes, received 31"));
  // With both values wrong, the message names only the 33-byte public value, so the public value
  // is checked before the nonce.
  EXPECT_EQ(alice->SetRemoteKeyMaterial(Bytes(kBobPublic) + "x", "short"),
            absl::FailedPreconditionError(
                "PublicValue length should be 32 bytes, received 33"));
  // Neither refused call stored anything, so there is still no remote public key.
  EXPECT_EQ(alice->SharedKey().status(),
            absl::FailedPreconditionError("No remote public key set"));

  ASSERT_TRUE(
      alice->SetRemoteKeyMaterial(Bytes(kBobPublic), Bytes(kRemoteNonce)).ok());
  const std::string params_with_bob =
      alice->GetTransformParams()->SerializeAsString();
  // A refused public value keeps the earlier material.
  EXPECT_FALSE(
      alice->SetRemoteKeyMaterial(std::string(31, 'x'), Bytes(kRemoteNonce))
          .ok());
  // After a refused public value, the transform parameters serialise exactly as they did with
  // Bob's material.
  EXPECT_EQ(alice->GetTransformParams()->SerializeAsString(), params_with_bob);

  // A right public value with a wrong nonce: the public value is taken, the
  // nonce keeps its earlier content.
  EXPECT_EQ(alice->SetRemoteKeyMaterial(Bytes(kAlicePublic),
                                        Bytes(kRemoteNonce).substr(1)),
            absl::FailedPreconditionError("Nonce should be 16 bytes"));
  // The reference gets Alice's own public value with kRemoteNonce, the nonce alice still holds
  // from the Bob call. Equal shared and uplink keys show that the refused nonce left the new
  // public value stored and the older nonce in place.
  std::unique_ptr<SessionCrypto> reference = NewAlice(TundraConfig());
  ASSERT_TRUE(
      reference->SetRemoteKeyMaterial(Bytes(kAlicePublic), Bytes(kRemoteNonce))
          .ok());
  EXPECT_EQ(*alice->SharedKey(), *reference->SharedKey());
  EXPECT_EQ(alice->GetTransformParams()->ipsec().uplink_key(),
            reference->GetTransformParams()->ipsec().uplink_key());
}

TEST(SessionCryptoTest, TransformFailuresInCheckOrder) {
  struct Case {
    const char* name;
    TundraConfig config;
    bool remote_set;
    absl::Status expected;
  } cases[] = {
      {"ipsec without remote", Config(TundraConfig::IPSEC), false,
       absl::FailedPreconditionError("No remote public key set")},
      {"bridge without remote", Config(TundraConfig::BRIDGE), false,
       absl::FailedPreconditionError("No remote public key set")},
      // The key length is checked before the shared key.
      {"bridge 192 without remote", Config(TundraConfig::BRIDGE, 192), false,
       absl::InvalidArgumentError("Unspecified key length:192")},
      {"bridge 0", Config(TundraConfig::BRIDGE, 0), true,
       absl::InvalidArgumentError("Unspecified key length:0")},
      {"default protocol", Config(TundraConfig::DEFAULT), true,
       absl::InvalidArgumentError(
           "Invalid TundraConfig for datapath protocol")},
      {"ike", Config(TundraConfig::IKE), true,
       absl::InvalidArgumentError(
           "Invalid TundraConfig for datapath protocol")},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SessionCrypto> alice = NewAlice(c.config);
    if (c.remote_set) {
      ASSERT_TRUE(
          alice->SetRemoteKeyMaterial(Bytes(kBobPublic), Bytes(kRemoteNonce))
              .ok());
    }
    // Each case starts from a fresh Alice, and the expected status is the first check that fails,
    // so a case with several problems shows which check runs first.
    EXPECT_EQ(alice->GetTransformParams().status(), c.expected) << c.name;
  }
}

TEST(SessionCryptoTest, LowOrderRemoteValueIsRefused) {
  std::unique_ptr<SessionCrypto> alice = NewAlice(TundraConfig());
  // A 32-byte value passes the length check and is stored; the agreement failure appears only
  // later, from each accessor that computes the shared key.
  ASSERT_TRUE(
      alice->SetRemoteKeyMaterial(std::string(32, '\0'), Bytes(kRemoteNonce))
          .ok());
  EXPECT_EQ(alice->SharedKey().status(),
            absl::InternalError("Shared key generation failed"));
  EXPECT_EQ(alice->GetTransformParams().status(),
            absl::InternalError("Shared key generation failed"));
  EXPECT_EQ(alice->SharedKeyBase64TestOnly().status(),
            absl::InternalError("Shared key generation failed"));
}

TEST(SessionCryptoTest, TwoPeersAgree) {
  std::unique_ptr<SessionCrypto> client =
      *SessionCrypto::Create(TundraConfig());
  std::unique_ptr<SessionCrypto> egress =
      *SessionCrypto::Create(TundraConfig());
  const SessionCrypto::KeyMaterial c = client->GetMyKeyMaterial();
  const SessionCrypto::KeyMaterial e = egress->GetMyKeyMaterial();
  // Each side takes the other's public value and nonce. X25519 agreement is symmetric, so both
  // reach the same shared key even though all the inputs are drawn at random.
  ASSERT_TRUE(client->SetRemoteKeyMaterial(e.public_value, e.nonce).ok());
  ASSERT_TRUE(egress->SetRemoteKeyMaterial(c.public_value, c.nonce).ok());
  EXPECT_EQ(*client->SharedKey(), *egress->SharedKey());
}

TEST(SessionCryptoTest, EveryObjectDrawsItsOwnMaterial) {
  std::unique_ptr<SessionCrypto> a = *SessionCrypto::Create(TundraConfig());
  std::unique_ptr<SessionCrypto> b = *SessionCrypto::Create(TundraConfig());
  // A 32-byte public value and a 16-byte nonce are drawn separately for every object.
  EXPECT_EQ(a->GetMyKeyMaterial().public_value.size(), 32u);
  EXPECT_EQ(a->GetMyKeyMaterial().nonce.size(), 16u);
  EXPECT_NE(a->GetMyKeyMaterial().public_value,
            b->GetMyKeyMaterial().public_value);
  EXPECT_NE(a->GetMyKeyMaterial().nonce, b->GetMyKeyMaterial().nonce);
  // Each object also has its own rekey signing key.
  EXPECT_NE(*a->GetRekeyVerificationKey(), *b->GetRekeyVerificationKey());
  // No signature is present until SetSignature is called.
  EXPECT_EQ(a->rekey_signature(), std::nullopt);
}

// The verification key as the service reads it: the keyset's only key, its id
// and its Ed25519 public key.
struct ParsedVerificationKey {
  uint32_t key_id = 0;
  std::string public_key;
};

// Checks the keyset's shape with non-fatal expectations, then returns the single key's id and the
// raw Ed25519 public key parsed from its key data.
ParsedVerificationKey Parse(const std::string& keyset_bytes) {
  Keyset keyset;
  EXPECT_TRUE(keyset.ParseFromString(keyset_bytes));
  EXPECT_EQ(keyset.key_size(), 1);
  EXPECT_EQ(keyset.primary_key_id(), keyset.key(0).key_id());
  // The TINK output prefix means that signatures begin with a five-byte prefix holding the key id,
  // which the rekey test checks.
  EXPECT_EQ(keyset.key(0).output_prefix_type(), google::crypto::tink::TINK);
  EXPECT_EQ(keyset.key(0).key_data().type_url(),
            "type.googleapis.com/google.crypto.tink.Ed25519PublicKey");
  EXPECT_EQ(keyset.key(0).key_data().key_material_type(),
            google::crypto::tink::KeyData::ASYMMETRIC_PUBLIC);
  Ed25519PublicKey public_key;
  EXPECT_TRUE(public_key.ParseFromString(keyset.key(0).key_data().value()));
  return {keyset.key(0).key_id(), public_key.key_value()};
}

bool Ed25519Verifies(const ParsedVerificationKey& key,
                     absl::string_view signature, absl::string_view data) {
  // The 69 bytes are the five-byte prefix plus a 64-byte Ed25519 signature. The length is checked
  // first, so the offset and the verify call only ever see a full signature; verification covers
  // the bytes after the prefix.
  return signature.size() == 69 &&
         ED25519_verify(
             reinterpret_cast<const uint8_t*>(data.data()), data.size(),
             reinterpret_cast<const uint8_t*>(signature.data() + 5),
             reinterpret_cast<const uint8_t*>(key.public_key.data())) == 1;
}

TEST(SessionCryptoTest, RekeySignatureMatchesTheVerificationKey) {
  std::unique_ptr<SessionCrypto> current =
      *SessionCrypto::Create(TundraConfig());
  absl::StatusOr<std::string> keyset = current->GetRekeyVerificationKey();
  ASSERT_TRUE(keyset.ok()) << keyset.status();
  const ParsedVerificationKey key = Parse(*keyset);
  ASSERT_EQ(key.public_key.size(), 32u);

  // The rekey: the outgoing object signs its successor's raw public value.
  std::unique_ptr<SessionCrypto> next = *SessionCrypto::Create(TundraConfig());
  // The outgoing object signs the successor's raw public value.
  const std::string next_public = next->GetMyKeyMaterial().public_value;
  absl::StatusOr<std::string> signature =
      current->GenerateSignature(next_public);
  ASSERT_TRUE(signature.ok()) << signature.status();
  ASSERT_EQ(signature->size(), 69u);
  const uint32_t id = key.key_id;
  // The prefix is byte 0x01 followed by the key id in big-endian order; a key id of 0x0a0b0c0d
  // would give 010a0b0c0d.
  EXPECT_EQ(
      Hex(signature->substr(0, 5)),
      Hex(std::string{'\x01', static_cast<char>(id >> 24),
                      static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                      static_cast<char>(id)}));
  EXPECT_TRUE(Ed25519Verifies(key, *signature, next_public));
  // The signature covers exactly the signed bytes: the current object's own public value does not
  // verify, and neither does the successor's own verification key.
  EXPECT_FALSE(Ed25519Verifies(key, *signature,
                               current->GetMyKeyMaterial().public_value));
  EXPECT_FALSE(Ed25519Verifies(Parse(*next->GetRekeyVerificationKey()),
                               *signature, next_public));
  // Deterministic: the same bytes sign the same way.
  EXPECT_EQ(*current->GenerateSignature(next_public), *signature);

  // rekey_signature returns whatever was set last, whether or not it is a valid signature.
  next->SetSignature(*signature);
  EXPECT_EQ(next->rekey_signature(), *signature);
  next->SetSignature("replaced");
  EXPECT_EQ(next->rekey_signature(), "replaced");
}

TEST(SessionCryptoTest, InitialisationFailures) {
  vt_testing::ScopedLogCapture logs;
  EXPECT_EQ(SessionCryptoTestPeer::InitWithoutBigNumberContext(TundraConfig()),
            absl::FailedPreconditionError("bn_ctx_ is null"));
  // A dead random source is an error, not a predictable nonce.
  EXPECT_EQ(SessionCryptoTestPeer::InitWithFailingRandomSource(TundraConfig()),
            absl::InternalError("Error generating Salt random bytes"));
  // The failure is logged as well as returned.
  EXPECT_TRUE(logs.Contains("Error generating Salt random bytes"));
}

}  // namespace
}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
