/*
 * Decides whether each message passes. Only a message whose metadata component starts with
 * CHNLogComponent is compared with the allowed level; messages with no metadata or no component
 * pass unchecked.
 */
#include "Shared/Logging/CHNLogFilter.h"

#include <optional>
#include <string>

#include "absl/strings/match.h"

bool CHNLogFilter::allowLogMessage(const VSPLogMessage& message) const {
  if (message.logMetadata() == nullptr) return true;
  const std::optional<std::string> component =
      message.logMetadata()->component();
  if (!component.has_value() || !absl::StartsWith(*component, CHNLogComponent))
    return true;
  return message.level() >= allowed_log_level_;
}

const VSPLogMetadata::Ptr& CHNLogStandardMetadata() {
  static const auto* metadata = new VSPLogMetadata::Ptr(
      VSPLogMetadata::metadataWithComponent(std::string(CHNLogComponent)));
  return *metadata;
}
