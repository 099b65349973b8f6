#ifndef TINK_KEYSET_HANDLE_H_
#define TINK_KEYSET_HANDLE_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "proto/tink.pb.h"
#include "tink/keyset_writer.h"
#include "tink/public_key_sign.h"
#include "tink/public_key_verify.h"
#include "tink/util/status.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {

// Owns a keyset and hands out its primitives. This stand-in knows one key type,
// Ed25519 (private and public), with the TINK or RAW output prefix; other types
// are refused with NotFound, as by a registry that lacks them.
class KeysetHandle {
 public:
  ~KeysetHandle();

  KeysetHandle(const KeysetHandle&) = delete;
  KeysetHandle& operator=(const KeysetHandle&) = delete;

  // A keyset with one fresh key of the template, enabled and primary, under a
  // random non-zero key id. NotFound while the template's key type is not
  // registered (see SignatureConfig::Register).
  static util::StatusOr<std::unique_ptr<KeysetHandle>> GenerateNew(
      const google::crypto::tink::KeyTemplate& key_template);

  // Parses a binary keyset that holds public keys only; FailedPrecondition if
  // it holds secret material, InvalidArgument if it does not parse or has no
  // keys.
  static util::StatusOr<std::unique_ptr<KeysetHandle>> ReadNoSecret(
      absl::string_view serialized_keyset);

  // The same keys (ids, status, prefixes, primary) with only their public
  // halves. FailedPrecondition when a key is not an asymmetric private key.
  util::StatusOr<std::unique_ptr<KeysetHandle>> GetPublicKeysetHandle() const;

  // Writes the keyset; FailedPrecondition, with nothing written, if it holds
  // secret material.
  util::Status WriteNoSecret(KeysetWriter* writer) const;

  // The keyset's primitive P: PublicKeySign (from a private keyset; signs with
  // the primary key and puts its output prefix in front) or PublicKeyVerify
  // (from a public keyset; accepts a signature of any enabled key).
  template <class P>
  util::StatusOr<std::unique_ptr<P>> GetPrimitive() const;

 private:
  explicit KeysetHandle(google::crypto::tink::Keyset keyset)
      : keyset_(std::move(keyset)) {}

  google::crypto::tink::Keyset keyset_;
};

template <>
util::StatusOr<std::unique_ptr<PublicKeySign>>
KeysetHandle::GetPrimitive<PublicKeySign>() const;
template <>
util::StatusOr<std::unique_ptr<PublicKeyVerify>>
KeysetHandle::GetPrimitive<PublicKeyVerify>() const;

}  // namespace tink
}  // namespace crypto

#endif  // TINK_KEYSET_HANDLE_H_
