/*
 * Implements KeysetHandle for Ed25519 signature keysets only. It generates a one-key private
 * keyset, reads and writes keysets that hold no secret, derives the public keyset, and builds sign
 * and verify primitives. Private keys are stored as serialized Ed25519PrivateKey messages inside
 * each key's data. Each place that parses one wipes the parsed seed after use, and the destructor
 * wipes every stored key value. Signing uses the enabled primary key and prepends its output
 * prefix. Verification tries each enabled key whose prefix starts the signature.
 */
#include "tink/keyset_handle.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "openssl/curve25519.h"
#include "openssl/mem.h"
#include "proto/ed25519.pb.h"
#include "tink/internal/signature_registration.h"
#include "tink/subtle/ed25519_sign_boringssl.h"
#include "tink/subtle/ed25519_verify_boringssl.h"
#include "tink/subtle/random.h"
#include "tink/util/secret_data.h"

namespace crypto {
namespace tink {

using ::google::crypto::tink::Ed25519KeyFormat;
using ::google::crypto::tink::Ed25519PrivateKey;
using ::google::crypto::tink::Ed25519PublicKey;
using ::google::crypto::tink::KeyData;
using ::google::crypto::tink::Keyset;
using ::google::crypto::tink::KeyStatusType;
using ::google::crypto::tink::KeyTemplate;
using ::google::crypto::tink::OutputPrefixType;

namespace {

// A TINK prefix is this byte followed by the key id in big-endian order, 5 bytes in all.
constexpr uint8_t kTinkPrefixByte = 0x01;
constexpr size_t kEd25519SeedSize = 32;

util::Status NotRegistered(absl::string_view type_url) {
  return absl::NotFoundError(absl::StrCat("No manager for type '", type_url,
                                          "' has been registered."));
}

// The bytes a key's output puts in front of what it produces.
util::StatusOr<std::string> OutputPrefix(const Keyset::Key& key) {
  switch (key.output_prefix_type()) {
    case OutputPrefixType::TINK: {
      // For example, id 0x01020304 gives the bytes 01 01 02 03 04.
      const uint32_t id = key.key_id();
      return std::string{static_cast<char>(kTinkPrefixByte),
                         static_cast<char>(id >> 24),
                         static_cast<char>(id >> 16),
                         static_cast<char>(id >> 8), static_cast<char>(id)};
    }
    case OutputPrefixType::RAW:
      return std::string();
    // Any prefix type other than TINK and RAW fails, which makes the whole primitive request fail.
    default:
      return absl::UnimplementedError(
          absl::StrCat("Unsupported output prefix type ",
                       static_cast<int>(key.output_prefix_type())));
  }
}

// The Ed25519 private key a keyset entry holds. The caller wipes its seed once
// done with it.
util::StatusOr<Ed25519PrivateKey> Ed25519PrivateKeyOf(const Keyset::Key& key) {
  // Any type URL other than the Ed25519 private one is reported as not registered, so public keys
  // fail here as well.
  if (key.key_data().type_url() != internal::kEd25519PrivateKeyTypeUrl) {
    return NotRegistered(key.key_data().type_url());
  }
  Ed25519PrivateKey private_key;
  if (!private_key.ParseFromString(key.key_data().value())) {
    return absl::InvalidArgumentError(
        "Could not parse the Ed25519 private key");
  }
  return private_key;
}

// A key counts as secret unless its material is ASYMMETRIC_PUBLIC or REMOTE. Symmetric, private
// and unknown material all count as secret. A keyset with no keys holds none.
bool HoldsSecret(const Keyset& keyset) {
  for (const Keyset::Key& key : keyset.key()) {
    const KeyData::KeyMaterialType type = key.key_data().key_material_type();
    if (type != KeyData::ASYMMETRIC_PUBLIC && type != KeyData::REMOTE)
      return true;
  }
  return false;
}

// Draws random 32-bit ids until one is nonzero and not already used in the keyset. The loop has no
// bound.
uint32_t NewKeyId(const Keyset& keyset) {
  while (true) {
    const uint32_t id = subtle::Random::GetRandomUInt32();
    if (id == 0) continue;
    bool used = false;
    for (const Keyset::Key& key : keyset.key()) used |= key.key_id() == id;
    if (!used) return id;
  }
}

class PrefixedSign : public PublicKeySign {
 public:
  PrefixedSign(std::string prefix, std::unique_ptr<PublicKeySign> sign)
      : prefix_(std::move(prefix)), sign_(std::move(sign)) {}

  util::StatusOr<std::string> Sign(absl::string_view data) const override {
    util::StatusOr<std::string> signature = sign_->Sign(data);
    if (!signature.ok()) return signature.status();
    // The signature goes after the key's prefix. The prefix is empty for RAW keys.
    return absl::StrCat(prefix_, *signature);
  }

 private:
  const std::string prefix_;
  const std::unique_ptr<PublicKeySign> sign_;
};

class PrefixedVerify : public PublicKeyVerify {
 public:
  struct Entry {
    std::string prefix;
    std::unique_ptr<PublicKeyVerify> verify;
  };

  explicit PrefixedVerify(std::vector<Entry> entries)
      : entries_(std::move(entries)) {}

  util::Status Verify(absl::string_view signature,
                      absl::string_view data) const override {
    // Entries are tried in keyset order. An entry is tried only if its prefix starts the
    // signature, and a RAW entry's empty prefix matches every signature. One key's failure falls
    // through to the next, so the error does not say which key was tried.
    for (const Entry& entry : entries_) {
      if (!absl::StartsWith(signature, entry.prefix)) continue;
      if (entry.verify->Verify(signature.substr(entry.prefix.size()), data)
              .ok())
        return util::OkStatus();
    }
    return absl::InvalidArgumentError("Invalid signature.");
  }

 private:
  const std::vector<Entry> entries_;
};

}  // namespace

KeysetHandle::~KeysetHandle() {
  // Private keys are serialized key messages inside the keyset; wipe them
  // rather than leave them in freed memory.
  for (Keyset::Key& key : *keyset_.mutable_key()) {
    // Every key's value is wiped, public ones too, because the loop does not look at the material
    // type.
    std::string* value = key.mutable_key_data()->mutable_value();
    OPENSSL_cleanse(value->data(), value->size());
  }
}

util::StatusOr<std::unique_ptr<KeysetHandle>> KeysetHandle::GenerateNew(
    const KeyTemplate& key_template) {
  // Only the Ed25519 private template is accepted, and only once the signature key types are
  // marked registered.
  if (key_template.type_url() != internal::kEd25519PrivateKeyTypeUrl ||
      !internal::SignatureKeyTypesRegistered()) {
    return NotRegistered(key_template.type_url());
  }
  // The format is parsed only to check that it is well formed. Its fields are not used.
  if (Ed25519KeyFormat format; !format.ParseFromString(key_template.value())) {
    return absl::InvalidArgumentError("Could not parse the Ed25519 key format");
  }
  // Only UNKNOWN_PREFIX is refused here. Other unsupported prefix types are caught by OutputPrefix
  // when a primitive is built.
  if (key_template.output_prefix_type() == OutputPrefixType::UNKNOWN_PREFIX) {
    return absl::InvalidArgumentError(
        "Key template has an unknown output prefix type");
  }

  // The 32-byte seed is what gets stored. The expanded private key is computed only to derive the
  // public key, and it sits in SecretData.
  const util::SecretData seed =
      subtle::Random::GetRandomKeyBytes(kEd25519SeedSize);
  uint8_t public_key[ED25519_PUBLIC_KEY_LEN];
  util::SecretData expanded(ED25519_PRIVATE_KEY_LEN);
  ED25519_keypair_from_seed(public_key, expanded.data(), seed.data());

  Ed25519PrivateKey private_key;
  private_key.set_key_value(std::string(util::SecretDataAsStringView(seed)));
  private_key.mutable_public_key()->set_key_value(std::string(
      reinterpret_cast<const char*>(public_key), sizeof(public_key)));

  Keyset keyset;
  // The keyset is still empty here, so any nonzero id is accepted.
  const uint32_t key_id = NewKeyId(keyset);
  Keyset::Key* key = keyset.add_key();
  key->mutable_key_data()->set_type_url(
      std::string(internal::kEd25519PrivateKeyTypeUrl));
  key->mutable_key_data()->set_key_material_type(KeyData::ASYMMETRIC_PRIVATE);
  // Serialized before the message's copy of the seed is wiped, which leaves the keyset's
  // serialized value holding the seed.
  private_key.SerializeToString(key->mutable_key_data()->mutable_value());
  OPENSSL_cleanse(private_key.mutable_key_value()->data(),
                  private_key.key_value().size());
  key->set_status(KeyStatusType::ENABLED);
  key->set_key_id(key_id);
  key->set_output_prefix_type(key_template.output_prefix_type());
  // The only key becomes the primary key.
  keyset.set_primary_key_id(key_id);
  return std::unique_ptr<KeysetHandle>(new KeysetHandle(std::move(keyset)));
}

util::StatusOr<std::unique_ptr<KeysetHandle>> KeysetHandle::ReadNoSecret(
    absl::string_view serialized_keyset) {
  Keyset keyset;
  if (!keyset.ParseFromArray(serialized_keyset.data(),
                             static_cast<int>(serialized_keyset.size())))
    return absl::InvalidArgumentError("Could not parse keyset");
  if (keyset.key_size() == 0)
    return absl::InvalidArgumentError("Keyset has no keys");
  // Keysets with secret material are refused with FailedPrecondition, even when parsing succeeded.
  if (HoldsSecret(keyset)) {
    return absl::FailedPreconditionError(
        "Cannot create KeysetHandle with secret key material from potentially "
        "unencrypted source.");
  }
  return std::unique_ptr<KeysetHandle>(new KeysetHandle(std::move(keyset)));
}

util::StatusOr<std::unique_ptr<KeysetHandle>>
KeysetHandle::GetPublicKeysetHandle() const {
  Keyset public_keyset;
  // Copying the primary id keeps the same key primary in the public keyset.
  public_keyset.set_primary_key_id(keyset_.primary_key_id());
  for (const Keyset::Key& key : keyset_.key()) {
    // A single non-private key aborts the whole conversion, so a public keyset cannot be converted
    // again.
    if (key.key_data().key_material_type() != KeyData::ASYMMETRIC_PRIVATE) {
      return absl::FailedPreconditionError(
          "Key material is not of type KeyData::ASYMMETRIC_PRIVATE");
    }
    util::StatusOr<Ed25519PrivateKey> private_key = Ed25519PrivateKeyOf(key);
    if (!private_key.ok()) return private_key.status();
    // Only the embedded public key is needed, so the parsed seed is wiped straight away.
    OPENSSL_cleanse(private_key->mutable_key_value()->data(),
                    private_key->key_value().size());
    Keyset::Key* public_key = public_keyset.add_key();
    public_key->mutable_key_data()->set_type_url(
        std::string(internal::kEd25519PublicKeyTypeUrl));
    public_key->mutable_key_data()->set_key_material_type(
        KeyData::ASYMMETRIC_PUBLIC);
    public_key->mutable_key_data()->set_value(
        private_key->public_key().SerializeAsString());
    // Status, id and prefix type are kept, so signatures from the private keyset carry the
    // prefixes the public keyset's verifier looks for.
    public_key->set_status(key.status());
    public_key->set_key_id(key.key_id());
    public_key->set_output_prefix_type(key.output_prefix_type());
  }
  return std::unique_ptr<KeysetHandle>(
      new KeysetHandle(std::move(public_keyset)));
}

util::Status KeysetHandle::WriteNoSecret(KeysetWriter* writer) const {
  if (writer == nullptr)
    return absl::InvalidArgumentError("Writer must be non-null");
  // A handle from GenerateNew holds private material and is refused here. Its public keyset from
  // GetPublicKeysetHandle can be written.
  if (HoldsSecret(keyset_)) {
    return absl::FailedPreconditionError(
        "Cannot write keyset with secret key material to an unencrypted "
        "output");
  }
  return writer->Write(keyset_);
}

template <>
util::StatusOr<std::unique_ptr<PublicKeySign>>
KeysetHandle::GetPrimitive<PublicKeySign>() const {
  if (!internal::SignatureKeyTypesRegistered())
    return NotRegistered(internal::kEd25519PrivateKeyTypeUrl);
  // The first enabled key carrying the primary id is used. If the primary is disabled, the loop
  // falls through to the error at the end.
  for (const Keyset::Key& key : keyset_.key()) {
    if (key.key_id() != keyset_.primary_key_id() ||
        key.status() != KeyStatusType::ENABLED)
      continue;
    util::StatusOr<Ed25519PrivateKey> private_key = Ed25519PrivateKeyOf(key);
    if (!private_key.ok()) return private_key.status();
    // The signer receives the seed followed by the public key, joined in SecretData.
    util::SecretData seed_and_public =
        util::SecretDataFromStringView(private_key->key_value());
    // The protobuf's copy of the seed is wiped once it has been copied into SecretData.
    OPENSSL_cleanse(private_key->mutable_key_value()->data(),
                    private_key->key_value().size());
    const std::string& public_half = private_key->public_key().key_value();
    seed_and_public.insert(seed_and_public.end(), public_half.begin(),
                           public_half.end());
    util::StatusOr<std::unique_ptr<PublicKeySign>> sign =
        subtle::Ed25519SignBoringSsl::New(std::move(seed_and_public));
    if (!sign.ok()) return sign.status();
    // The prefix is computed after the signer, so an unsupported prefix type fails the call even
    // though the key itself parsed.
    util::StatusOr<std::string> prefix = OutputPrefix(key);
    if (!prefix.ok()) return prefix.status();
    return std::unique_ptr<PublicKeySign>(
        new PrefixedSign(*std::move(prefix), *std::move(sign)));
  }
  return absl::InvalidArgumentError("Keyset has no enabled primary key");
}

template <>
util::StatusOr<std::unique_ptr<PublicKeyVerify>>
KeysetHandle::GetPrimitive<PublicKeyVerify>() const {
  if (!internal::SignatureKeyTypesRegistered())
    return NotRegistered(internal::kEd25519PublicKeyTypeUrl);
  std::vector<PrefixedVerify::Entry> entries;
  for (const Keyset::Key& key : keyset_.key()) {
    // Disabled keys are skipped. Any enabled key of another type fails the whole call instead of
    // being skipped.
    if (key.status() != KeyStatusType::ENABLED) continue;
    if (key.key_data().type_url() != internal::kEd25519PublicKeyTypeUrl) {
      return NotRegistered(key.key_data().type_url());
    }
    Ed25519PublicKey public_key;
    if (!public_key.ParseFromString(key.key_data().value())) {
      return absl::InvalidArgumentError(
          "Could not parse the Ed25519 public key");
    }
    util::StatusOr<std::unique_ptr<PublicKeyVerify>> verify =
        subtle::Ed25519VerifyBoringSsl::New(public_key.key_value());
    if (!verify.ok()) return verify.status();
    util::StatusOr<std::string> prefix = OutputPrefix(key);
    if (!prefix.ok()) return prefix.status();
    // Entries keep keyset order, and that order decides which key is tried first in Verify.
    entries.push_back({*std::move(prefix), *std::move(verify)});
  }
  // A keyset whose keys are all disabled cannot verify anything, so no verifier is built.
  if (entries.empty())
    return absl::InvalidArgumentError("Keyset has no enabled keys");
  return std::unique_ptr<PublicKeyVerify>(
      new PrefixedVerify(std::move(entries)));
}

}  // namespace tink
}  // namespace crypto
