/*
 * Builds the XPC interface descriptions of the tunnel session: one the system exports to the app,
 * and one the app exports back. It also derives the session service's name from the extension's
 * mach service name. Each interface is built once, on the first call, and every later call returns
 * a shared pointer to that same object.
 */
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"

#include <vector>

#include "absl/strings/str_cat.h"

namespace platform {

using Kind = XPCValue::Kind;
using Parameters = std::vector<XPCInterface::Parameter>;

// The lambda runs once, as a function-local static initializer, and its heap-allocated shared_ptr
// is never deleted, so the interface stays valid through static destruction.
std::shared_ptr<const XPCInterface> TunnelSessionInterface() {
  static const auto* const interface = [] {
    auto made =
        std::make_shared<XPCInterface>(std::string(kTunnelSessionProtocol));
    // The trailing Parameters list describes the completion handler's reply: for the probe, one
    // string report.
    made->AddMethod("startTunnelWithOptions:", {{Kind::kData}})
        .AddMethod("stopTunnel", {})
        .AddMethod("probeTunnelWithCount:withCompletionHandler:",
                   {{Kind::kInt64}}, Parameters{{Kind::kString}});
    return new std::shared_ptr<const XPCInterface>(std::move(made));
  }();
  return *interface;
}

std::shared_ptr<const XPCInterface> TunnelSessionObserverInterface() {
  static const auto* const interface = [] {
    auto made = std::make_shared<XPCInterface>(
        std::string(kTunnelSessionObserverProtocol));
    // The true in {Kind::kString, true} lets the error argument be null, which is how these two
    // calls report success.
    made->AddMethod("tunnelDidStartWithError:", {{Kind::kString, true}})
        .AddMethod("tunnelWasCancelledWithError:", {{Kind::kString, true}})
        .AddMethod("displayMessage:withCompletionHandler:", {{Kind::kString}},
                   Parameters{{Kind::kBool}})
        .AddMethod("tunnelSettingsDidChange:", {{Kind::kString}})
        .AddMethod("tunnelDidStop", {})
        .AddMethod("sessionDidEnd", {})
        .AddMethod("packetFlowIs:", {{Kind::kString}});
    return new std::shared_ptr<const XPCInterface>(std::move(made));
  }();
  return *interface;
}

std::string TunnelSessionServiceName(absl::string_view extension_service_name) {
  // For example, the mach service name "a.b.tunnel" gives the session service
  // "a.b.tunnel.session".
  return absl::StrCat(extension_service_name, ".session");
}

}  // namespace platform
