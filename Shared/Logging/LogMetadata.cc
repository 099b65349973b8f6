/*
 * Merges and converts line metadata. applying copies this metadata and overwrites each field that
 * is present in the other source. MakeVSPLogMetadata hands the fields to the structured log and
 * wraps a present call stack as a symbol call stack.
 */
#include "Shared/Logging/LogMetadata.h"

#include <memory>
#include <utility>

namespace logging {

LogMetadata LogMetadata::applying(const HasMetadata* other) const {
  if (other == nullptr) return *this;
  return applying(other->obfuscatedAmbrelID(), other->component(),
                  other->cause(), other->callstack());
}

LogMetadata LogMetadata::applying(
    std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> component, platform::ErrorPtr cause,
    std::optional<std::vector<std::string>> callstack) const {
  // An absent argument never clears a field. With own component "Network" and arguments (none,
  // "Sync", null, none), the result has component "Sync" and keeps every other field of this one.
  LogMetadata merged = *this;
  if (obfuscatedAmbrelID.has_value())
    merged.obfuscated_ambrel_id_ = std::move(obfuscatedAmbrelID);
  if (component.has_value()) merged.component_ = std::move(component);
  if (cause != nullptr) merged.cause_ = std::move(cause);
  if (callstack.has_value()) merged.callstack_ = std::move(callstack);
  return merged;
}

VSPLogMetadata::Ptr MakeVSPLogMetadata(const HasMetadata& metadata) {
  // Stays null when there is no call stack.
  std::shared_ptr<const VSPLogCallstack> callstack;
  if (metadata.callstack().has_value()) {
    callstack =
        std::make_shared<const VSPLogSymbolCallstack>(*metadata.callstack());
  }
  return VSPLogMetadata::metadataWithObfuscatedAmbrelID(
      metadata.obfuscatedAmbrelID(), metadata.component(), metadata.cause(),
      std::move(callstack));
}

}  // namespace logging
