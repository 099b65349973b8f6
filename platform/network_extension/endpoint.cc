/*
 * Formats a host endpoint as host:port, bracketing any host containing a colon, so IPv6 addresses
 * stay unambiguous.
 */
#include "platform/network_extension/endpoint.h"

#include "absl/strings/str_cat.h"

namespace platform {

std::string HostEndpoint::description() const {
  if (hostname_.find(':') != std::string::npos)
    return absl::StrCat("[", hostname_, "]:", port_);
  return absl::StrCat(hostname_, ":", port_);
}

}  // namespace platform
