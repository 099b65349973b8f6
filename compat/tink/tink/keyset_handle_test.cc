/*
 * Tests KeysetHandle end to end with Ed25519 keys: generation from a registered template, export
 * of the public keyset as binary bytes, signing with the TINK prefix, verification from a re-read
 * public keyset, and the refusals that keep private material from being written or read. Helpers
 * build a fresh handle and turn its public half into bytes, which tests then parse as a Keyset or
 * pass back to ReadNoSecret. The last test runs in a child process, so the registry starts out
 * empty there.
 */
#include "tink/keyset_handle.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "openssl/curve25519.h"
#include "proto/ed25519.pb.h"
#include "proto/tink.pb.h"
#include "tink/binary_keyset_writer.h"
#include "tink/signature/signature_config.h"
#include "tink/signature/signature_key_templates.h"

namespace crypto {
namespace tink {
namespace {

using ::google::crypto::tink::Ed25519PublicKey;
using ::google::crypto::tink::KeyData;
using ::google::crypto::tink::Keyset;
using ::google::crypto::tink::KeyStatusType;
using ::google::crypto::tink::OutputPrefixType;

constexpr char kPublicTypeUrl[] =
    "type.googleapis.com/google.crypto.tink.Ed25519PublicKey";

// Registers first, because generation returns NotFound until the signature key types are
// registered. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in
// functions that return void.
std::unique_ptr<KeysetHandle> NewEd25519Handle() {
  EXPECT_TRUE(SignatureConfig::Register().ok());
  util::StatusOr<std::unique_ptr<KeysetHandle>> handle =
      KeysetHandle::GenerateNew(SignatureKeyTemplates::Ed25519());
  EXPECT_TRUE(handle.ok()) << handle.status();
  return *std::move(handle);
}

util::StatusOr<std::string> WriteToBytes(const KeysetHandle& handle) {
  // buffer is declared before writer, so it outlives the ostream that the writer holds; locals are
  // destroyed in reverse order.
  std::stringbuf buffer;
  util::StatusOr<std::unique_ptr<BinaryKeysetWriter>> writer =
      BinaryKeysetWriter::New(std::make_unique<std::ostream>(&buffer));
  if (!writer.ok()) return writer.status();
  util::Status status = handle.WriteNoSecret(writer->get());
  if (!status.ok()) return status;
  return buffer.str();
}

// Strips the private halves, then writes. Writing the private handle directly would fail with
// FailedPrecondition.
std::string PublicKeysetBytes(const KeysetHandle& handle) {
  util::StatusOr<std::unique_ptr<KeysetHandle>> public_handle =
      handle.GetPublicKeysetHandle();
  EXPECT_TRUE(public_handle.ok()) << public_handle.status();
  util::StatusOr<std::string> bytes = WriteToBytes(**public_handle);
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return *bytes;
}

TEST(SignatureKeyTemplatesTest, Ed25519TemplateUsesTheTinkPrefix) {
  const auto& t = SignatureKeyTemplates::Ed25519();
  EXPECT_EQ(t.type_url(),
            "type.googleapis.com/google.crypto.tink.Ed25519PrivateKey");
  EXPECT_EQ(t.output_prefix_type(), OutputPrefixType::TINK);
  EXPECT_EQ(&t, &SignatureKeyTemplates::Ed25519());
}

TEST(KeysetHandleTest, PublicKeysetHasTinksWireForm) {
  std::unique_ptr<KeysetHandle> handle = NewEd25519Handle();
  Keyset keyset;
  ASSERT_TRUE(keyset.ParseFromString(PublicKeysetBytes(*handle)));
  ASSERT_EQ(keyset.key_size(), 1);
  const Keyset::Key& key = keyset.key(0);
  // Key ids are random but never zero, and the only key must be the primary.
  EXPECT_NE(key.key_id(), 0u);
  EXPECT_EQ(keyset.primary_key_id(), key.key_id());
  EXPECT_EQ(key.status(), KeyStatusType::ENABLED);
  EXPECT_EQ(key.output_prefix_type(), OutputPrefixType::TINK);
  EXPECT_EQ(key.key_data().type_url(), kPublicTypeUrl);
  EXPECT_EQ(key.key_data().key_material_type(), KeyData::ASYMMETRIC_PUBLIC);
  Ed25519PublicKey public_key;
  ASSERT_TRUE(public_key.ParseFromString(key.key_data().value()));
  EXPECT_EQ(public_key.version(), 0u);
  EXPECT_EQ(public_key.key_value().size(), 32u);
}

TEST(KeysetHandleTest, SignatureIsPrefixedAndVerifiesAgainstTheWrittenKey) {
  std::unique_ptr<KeysetHandle> handle = NewEd25519Handle();
  Keyset keyset;
  ASSERT_TRUE(keyset.ParseFromString(PublicKeysetBytes(*handle)));
  Ed25519PublicKey public_key;
  ASSERT_TRUE(public_key.ParseFromString(keyset.key(0).key_data().value()));
  const uint32_t id = keyset.key(0).key_id();

  util::StatusOr<std::unique_ptr<PublicKeySign>> sign =
      handle->GetPrimitive<PublicKeySign>();
  ASSERT_TRUE(sign.ok()) << sign.status();
  const std::string data = "the data to sign";
  util::StatusOr<std::string> signature = (*sign)->Sign(data);
  ASSERT_TRUE(signature.ok()) << signature.status();
  // 69 bytes is 5 prefix bytes (0x01 and the 4-byte key id) plus the 64-byte Ed25519 signature.
  ASSERT_EQ(signature->size(), 69u);
  // The id is written big-endian: an id of 0x0A0B0C0D gives the prefix 01 0A 0B 0C 0D.
  EXPECT_EQ(signature->substr(0, 5),
            std::string({'\x01', static_cast<char>(id >> 24),
                         static_cast<char>(id >> 16),
                         static_cast<char>(id >> 8), static_cast<char>(id)}));
  // The bytes after the prefix verify over data alone with the key from the written keyset, so the
  // prefix is put in front of the signature and is not part of the signed message.
  EXPECT_EQ(
      ED25519_verify(
          reinterpret_cast<const uint8_t*>(data.data()), data.size(),
          reinterpret_cast<const uint8_t*>(signature->data() + 5),
          reinterpret_cast<const uint8_t*>(public_key.key_value().data())),
      1);
  // Ed25519 is deterministic: the same bytes sign the same way.
  EXPECT_EQ(*(*sign)->Sign(data), *signature);
}

TEST(KeysetHandleTest, VerifyPrimitiveOfTheReadPublicKeyset) {
  std::unique_ptr<KeysetHandle> handle = NewEd25519Handle();
  const std::string signature =
      *(*handle->GetPrimitive<PublicKeySign>())->Sign("data");

  util::StatusOr<std::unique_ptr<KeysetHandle>> read =
      KeysetHandle::ReadNoSecret(PublicKeysetBytes(*handle));
  ASSERT_TRUE(read.ok()) << read.status();
  util::StatusOr<std::unique_ptr<PublicKeyVerify>> verify =
      (*read)->GetPrimitive<PublicKeyVerify>();
  ASSERT_TRUE(verify.ok()) << verify.status();
  EXPECT_TRUE((*verify)->Verify(signature, "data").ok());
  EXPECT_FALSE((*verify)->Verify(signature, "other").ok());
  std::string wrong_prefix = signature;
  // Flipping the low bit of byte 1 changes the top byte of the key id, so no key in the keyset
  // matches the prefix.
  wrong_prefix[1] ^= 0x01;
  EXPECT_FALSE((*verify)->Verify(wrong_prefix, "data").ok());
  // The bare 64-byte signature lacks the prefix that a TINK key needs, so it is refused.
  EXPECT_FALSE((*verify)->Verify(signature.substr(5), "data").ok());

  // Another key's signature does not verify.
  std::unique_ptr<KeysetHandle> other = NewEd25519Handle();
  // The other handle has its own random key, so its signature fails against this keyset.
  EXPECT_FALSE(
      (*verify)
          ->Verify(*(*other->GetPrimitive<PublicKeySign>())->Sign("data"),
                   "data")
          .ok());
}

TEST(KeysetHandleTest, SecretMaterialStaysIn) {
  std::unique_ptr<KeysetHandle> handle = NewEd25519Handle();
  // Refused because the handle still holds the private key.
  EXPECT_EQ(WriteToBytes(*handle).status().code(),
            absl::StatusCode::kFailedPrecondition);

  util::StatusOr<std::unique_ptr<KeysetHandle>> public_handle =
      handle->GetPublicKeysetHandle();
  ASSERT_TRUE(public_handle.ok());
  // A public key is not an asymmetric private key, so deriving a public keyset a second time
  // fails.
  EXPECT_EQ((*public_handle)->GetPublicKeysetHandle().status().code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_FALSE((*public_handle)->GetPrimitive<PublicKeySign>().ok());

  // A keyset that holds a private key is refused by ReadNoSecret.
  Keyset keyset;
  ASSERT_TRUE(keyset.ParseFromString(PublicKeysetBytes(*handle)));
  // Only the material type field changes and the key bytes stay public, so the refusal comes from
  // this field alone.
  keyset.mutable_key(0)->mutable_key_data()->set_key_material_type(
      KeyData::ASYMMETRIC_PRIVATE);
  EXPECT_EQ(
      KeysetHandle::ReadNoSecret(keyset.SerializeAsString()).status().code(),
      absl::StatusCode::kFailedPrecondition);
  // These bytes do not parse as a Keyset.
  EXPECT_EQ(KeysetHandle::ReadNoSecret("\xff\xff").status().code(),
            absl::StatusCode::kInvalidArgument);
  // Empty bytes parse as an empty Keyset, so this input is refused because it holds no keys.
  EXPECT_EQ(KeysetHandle::ReadNoSecret("").status().code(),
            absl::StatusCode::kInvalidArgument);
}

// Two generations get different random ids and keys, so their public keysets differ.
TEST(KeysetHandleTest, FreshKeysDiffer) {
  const std::string a = PublicKeysetBytes(*NewEd25519Handle());
  const std::string b = PublicKeysetBytes(*NewEd25519Handle());
  EXPECT_NE(a, b);
}

TEST(KeysetHandleTest, UnknownKeyTypeIsNotFound) {
  ASSERT_TRUE(SignatureConfig::Register().ok());
  google::crypto::tink::KeyTemplate other = SignatureKeyTemplates::Ed25519();
  // Only the type URL changes; the prefix and value stay as they are in the Ed25519 template.
  other.set_type_url("type.googleapis.com/google.crypto.tink.EcdsaPrivateKey");
  EXPECT_EQ(KeysetHandle::GenerateNew(other).status().code(),
            absl::StatusCode::kNotFound);
}

TEST(BinaryKeysetWriterTest, NeedsAStream) {
  EXPECT_EQ(BinaryKeysetWriter::New(nullptr).status().code(),
            absl::StatusCode::kInvalidArgument);
}

// The registry is process-wide, so what happens before registration is checked
// in a fresh child process.
TEST(KeysetHandleDeathTest, KeyGenerationNeedsRegistration) {
  // Register is called twice to show that it is idempotent. The child exits with 0 only if the
  // unregistered call was refused and both later steps succeeded.
  EXPECT_EXIT(
      {
        const bool refused =
            KeysetHandle::GenerateNew(SignatureKeyTemplates::Ed25519())
                .status()
                .code() == absl::StatusCode::kNotFound;
        const bool registered = SignatureConfig::Register().ok() &&
                                SignatureConfig::Register().ok();
        const bool generated =
            KeysetHandle::GenerateNew(SignatureKeyTemplates::Ed25519()).ok();
        std::exit(refused && registered && generated ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tink
}  // namespace crypto
