/*
 * Builds the Ed25519 key template once, from the private key type URL, a serialized default
 * Ed25519KeyFormat and the TINK output prefix.
 */
#include "tink/signature/signature_key_templates.h"

#include <string>

#include "proto/ed25519.pb.h"
#include "tink/internal/signature_registration.h"

namespace crypto {
namespace tink {

const google::crypto::tink::KeyTemplate& SignatureKeyTemplates::Ed25519() {
  // A function-local static is initialized once, even with concurrent callers. The heap object is
  // never freed, so the returned reference stays valid and every call returns the same address.
  static const google::crypto::tink::KeyTemplate* const key_template = [] {
    auto* t = new google::crypto::tink::KeyTemplate();
    t->set_type_url(std::string(internal::kEd25519PrivateKeyTypeUrl));
    t->set_value(google::crypto::tink::Ed25519KeyFormat().SerializeAsString());
    t->set_output_prefix_type(google::crypto::tink::OutputPrefixType::TINK);
    return t;
  }();
  return *key_template;
}

}  // namespace tink
}  // namespace crypto
