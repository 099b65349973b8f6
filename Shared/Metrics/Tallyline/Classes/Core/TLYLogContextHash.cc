/*
 * Hashing the deterministic serialisation rather than the default one keeps equal contexts on one
 * folder name.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"

#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "platform/security/message_digest.h"

std::string hashForFilePath(const TLYLogContext& context) {
  return platform::MD5HexString(tallyline::SerializeDeterministically(context));
}
