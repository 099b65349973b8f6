/*
 * Builds an Error in this domain whose user info holds only the description, under the
 * localized-description key.
 */
#include "platform/network_extension/network_extension_error.h"

namespace platform {

ErrorPtr NetworkExtensionError(NetworkExtensionErrorCode code,
                               std::string description) {
  Error::UserInfo info;
  info.emplace(std::string(kLocalizedDescriptionKey),
               Value(std::move(description)));
  return Error::Create(std::string(kNetworkExtensionErrorDomain), code,
                       std::move(info));
}

}  // namespace platform
