#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNIPCPROTOCOLS_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNIPCPROTOCOLS_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_interface.h"

class IPCPacketTunnelProvider;

// What the extension exports to the containing app. Called on the
// connection's queue; every handler is called once.
class SUBSZarnIPCClientChannel {
 public:
  // Bytes of a record, or nothing when there is none yet (which the app
  // tells apart from an empty record).
  using DataHandler = absl::AnyInvocable<void(std::optional<std::string>)>;

  virtual ~SUBSZarnIPCClientChannel() = default;
  virtual void getStatusWithResponseHandler(DataHandler handler) = 0;
  virtual void getToggleStatusWithResponseHandler(DataHandler handler) = 0;
  virtual void vpnSettingsDidChangeTo(std::string data) = 0;
  virtual void ipGeoLevelDidChangeTo(std::string data) = 0;
  virtual void didBecomeConnectedWithCompletionHandler(
      absl::AnyInvocable<void(bool)> handler) = 0;
  virtual void appWillStop() = 0;
};

// Told when the containing app's connection went away.
class SUBSZarnIPCPacketTunnelProviderDelegate {
 public:
  virtual ~SUBSZarnIPCPacketTunnelProviderDelegate() = default;
  virtual void appDidDisconnectedFrom(IPCPacketTunnelProvider* provider) = 0;
};

// The protocol names and selectors on the wire.
inline constexpr absl::string_view kSUBSZarnIPCClientChannel =
    "SUBSZarnIPCClientChannel";
inline constexpr absl::string_view kSUBSZarnIPCServerChannel =
    "SUBSZarnIPCServerChannel";

// The interface the extension exports and the one the app exports.
std::shared_ptr<const platform::XPCInterface>
SUBSZarnIPCClientChannelInterface();
std::shared_ptr<const platform::XPCInterface>
SUBSZarnIPCServerChannelInterface();

// Delivers the messages of SUBSZarnIPCClientChannel to `channel` while it
// exists; once it is gone, messages are dropped and replies never come.
std::shared_ptr<platform::XPCExportedObject> ExportClientChannel(
    std::weak_ptr<SUBSZarnIPCClientChannel> channel);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNIPCPROTOCOLS_H_
