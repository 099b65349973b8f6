/*
 * Keeps one process-wide flag that records that the signature key types are registered. Register
 * only sets this flag, so it never fails and repeated calls change nothing.
 */
#include "tink/signature/signature_config.h"

#include <atomic>

#include "tink/internal/signature_registration.h"

namespace crypto {
namespace tink {
namespace internal {
namespace {

std::atomic<bool> signature_key_types_registered{false};

}  // namespace

void MarkSignatureKeyTypesRegistered() {
  // This release store pairs with the acquire load below, so a thread that reads true also sees
  // what happened before registration.
  signature_key_types_registered.store(true, std::memory_order_release);
}

bool SignatureKeyTypesRegistered() {
  return signature_key_types_registered.load(std::memory_order_acquire);
}

}  // namespace internal

util::Status SignatureConfig::Register() {
  internal::MarkSignatureKeyTypesRegistered();
  return util::OkStatus();
}

}  // namespace tink
}  // namespace crypto
