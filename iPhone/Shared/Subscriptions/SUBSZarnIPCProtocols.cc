/*
 * Describes the two XPC interfaces between extension and app, and routes incoming app messages to
 * a client channel. Each interface is built once, on first call, into a static holder and handed
 * out as a shared pointer. The exported object matches a message's selector string against the
 * client selectors and calls the matching channel method. It wraps reply callbacks so optional
 * bytes become data or null values. Selector strings must agree between the AddMethod lists and
 * HandleMessage, or messages go unhandled.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"

#include <utility>
#include <vector>

using platform::XPCInterface;
using platform::XPCMessage;
using platform::XPCValue;
using Kind = platform::XPCValue::Kind;

std::shared_ptr<const XPCInterface> SUBSZarnIPCClientChannelInterface() {
  // The holder is allocated with new and never deleted, so the interface outlives static
  // destruction. Every caller gets a copy of the same shared pointer, and the lambda runs only
  // once under static initialisation.
  static const auto* const interface = [] {
    auto* made = new std::shared_ptr<XPCInterface>(
        std::make_shared<XPCInterface>(std::string(kSUBSZarnIPCClientChannel)));
    (*made)
        ->AddMethod("getStatusWithResponseHandler:", {},
                    std::vector<XPCInterface::Parameter>{{Kind::kData, true}})
        .AddMethod("getToggleStatusWithResponseHandler:", {},
                   std::vector<XPCInterface::Parameter>{{Kind::kData, true}})
        .AddMethod("vpnSettingsDidChangeTo:", {{Kind::kData, true}})
        .AddMethod("ipGeoLevelDidChangeTo:", {{Kind::kData, true}})
        .AddMethod("didBecomeConnectedWithCompletionHandler:", {},
                   std::vector<XPCInterface::Parameter>{{Kind::kBool}})
        .AddMethod("appWillStop", {});
    return made;
  }();
  return *interface;
}

// Built the same way as the client interface, once into a holder that is never freed. This
// interface lists what the app side exports.
std::shared_ptr<const XPCInterface> SUBSZarnIPCServerChannelInterface() {
  static const auto* const interface = [] {
    auto* made = new std::shared_ptr<XPCInterface>(
        std::make_shared<XPCInterface>(std::string(kSUBSZarnIPCServerChannel)));
    (*made)
        ->AddMethod("statusDidChangeTo:", {{Kind::kData, true}})
        .AddMethod("toggleStatusDidChangeTo:", {{Kind::kData, true}})
        .AddMethod("didGetNewLog:", {{Kind::kString, true}})
        .AddMethod("providerWillStop", {});
    return made;
  }();
  return *interface;
}

namespace {

// A nil data argument reaches the channel as empty bytes, as a nil data
// object reads as empty there.
std::string DataArgument(const XPCMessage& message) {
  // Only the first argument is read, and any further arguments are ignored.
  return message.arguments.empty() ? std::string()
                                   : message.arguments[0].bytes();
}

class ClientChannelExport final : public platform::XPCExportedObject {
 public:
  explicit ClientChannelExport(std::weak_ptr<SUBSZarnIPCClientChannel> channel)
      : channel_(std::move(channel)) {}

  void HandleMessage(const XPCMessage& message, Reply reply) override {
    // Locking the weak pointer keeps the channel alive for the whole dispatch, even if its last
    // owner lets go while the message is handled.
    std::shared_ptr<SUBSZarnIPCClientChannel> channel = channel_.lock();
    if (channel == nullptr) return;
    const std::string& selector = message.selector;
    if (selector == "getStatusWithResponseHandler:") {
      channel->getStatusWithResponseHandler(
          [reply = std::move(reply)](std::optional<std::string> bytes) mutable {
            reply({bytes.has_value() ? XPCValue::Data(std::move(*bytes))
                                     : XPCValue::Null()});
          });
    } else if (selector == "getToggleStatusWithResponseHandler:") {
      channel->getToggleStatusWithResponseHandler(
          [reply = std::move(reply)](std::optional<std::string> bytes) mutable {
            reply({bytes.has_value() ? XPCValue::Data(std::move(*bytes))
                                     : XPCValue::Null()});
          });
    } else if (selector == "vpnSettingsDidChangeTo:") {
      // Notification selectors carry no reply, so `reply` is left unused here. The same holds for
      // any selector not listed, which falls through without touching the channel.
      channel->vpnSettingsDidChangeTo(DataArgument(message));
    } else if (selector == "ipGeoLevelDidChangeTo:") {
      channel->ipGeoLevelDidChangeTo(DataArgument(message));
    } else if (selector == "didBecomeConnectedWithCompletionHandler:") {
      channel->didBecomeConnectedWithCompletionHandler(
          [reply = std::move(reply)](bool connected) mutable {
            // The connection result goes back as a single boolean value.
            reply({XPCValue::Bool(connected)});
          });
    } else if (selector == "appWillStop") {
      channel->appWillStop();
    }
  }

 private:
  const std::weak_ptr<SUBSZarnIPCClientChannel> channel_;
};

}  // namespace

std::shared_ptr<platform::XPCExportedObject> ExportClientChannel(
    std::weak_ptr<SUBSZarnIPCClientChannel> channel) {
  // The export holds only a weak pointer, so it adds no ownership of the channel.
  return std::make_shared<ClientChannelExport>(std::move(channel));
}
