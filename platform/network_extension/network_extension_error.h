#ifndef PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_ERROR_H_
#define PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_ERROR_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"

namespace platform {

// Errors that the network objects make themselves (system call failures come as
// kPosixErrorDomain errors).
inline constexpr absl::string_view kNetworkExtensionErrorDomain =
    "platform.network-extension";

enum NetworkExtensionErrorCode : int64_t {
  kNetworkExtensionErrorRefused =
      1,  // a session or connection was refused (by its failure hook)
  kNetworkExtensionErrorNotReady =
      2,  // written to before it was ready, or after it ended
  kNetworkExtensionErrorBadEndpoint =
      3,  // the endpoint could not be turned into an address
  kNetworkExtensionErrorUnsupported =
      4,  // asked for something the stand-in cannot do (TLS)
  kNetworkExtensionErrorWriteTimedOut = 5,  // the socket stayed unwritable
};

// An error of kNetworkExtensionErrorDomain with `description` as its localized
// description.
ErrorPtr NetworkExtensionError(NetworkExtensionErrorCode code,
                               std::string description);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_ERROR_H_
