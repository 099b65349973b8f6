/*
 * Tests the notification adapter. The table test raises one event per row on a fresh adapter whose
 * delegate records each call as text. It captures the log lines written while the event is
 * handled, and expects exactly the row's log line and delegate call, or none where the row's
 * string is empty. A second test covers a delegate that overrides only some methods and a delegate
 * that has been released. A third checks the description text of the value objects the adapter
 * hands out.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraNotification.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An absent error prints as nil, so a disconnection without a reason can be matched. Otherwise
// domain, code and description are joined into one line the table can compare.
std::string ErrorText(const platform::ErrorPtr& error) {
  if (error == nullptr) return "nil";
  return absl::StrCat(error->domain(), "/", error->code(), " ",
                      error->localized_description());
}

// Writes down every call with its values.
class RecordingDelegate : public ZarnTundraNotificationDelegate {
 public:
  // The adapter can only be built after its delegate, so the delegate gets the address of a
  // pointer the test fills in afterwards. Each recorded call checks that the adapter passed in is
  // that one.
  explicit RecordingDelegate(const Notification** adapter)
      : adapter_(adapter) {}

  void tundraNotificationDidConnect(
      Notification* n, std::shared_ptr<const ZarnConnectionStatus> s) override {
    // Enum fields print as integers, which is why the table expects numbers such as 2 1 4 for the
    // status from MakeConnectionStatus.
    Record(n, absl::StrCat("didConnect ", s->networkType(), " ", s->security(),
                           " ", s->quality()));
  }
  void tundraNotificationConnecting(Notification* n) override {
    Record(n, "connecting");
  }
  void tundraNotificationDidConnectControlPlane(Notification* n) override {
    Record(n, "didConnectControlPlane");
  }
  void tundraNotificationDidUpdateStatus(
      Notification* n, std::shared_ptr<const ZarnConnectionStatus> s) override {
    Record(n, absl::StrCat("didUpdateStatus ", s->networkType(), " ",
                           s->security(), " ", s->quality()));
  }
  void tundraNotificationDidDisconnect(
      Notification* n,
      std::shared_ptr<const ZarnDisconnectionStatus> s) override {
    Record(n,
           absl::StrCat("didDisconnect ", ErrorText(s->disconnectionReason()),
                        " networks:", s->hasAvailableNetworks()));
  }
  void tundraNotificationDidFailWithError(
      Notification* n, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> info) override {
    Record(n, absl::StrCat("didFail ", ErrorText(error), " type:",
                           info->networkType(), " metered:", info->isMetered(),
                           " family:", info->addressFamily(),
                           " mtu:", info->MTU(), " id:", info->networkID()));
  }
  void tundraNotificationDidPermanentlyFailWithError(
      Notification* n, platform::ErrorPtr error) override {
    Record(n, absl::StrCat("didPermanentlyFail ", ErrorText(error)));
  }
  void tundraNotificationDidCrash(Notification* n) override {
    Record(n, "didCrash");
  }
  void tundraNotificationWaitingToReconnect(
      Notification* n, std::shared_ptr<const ZarnReconnectStatus> s) override {
    Record(n, absl::StrCat("waitingToReconnect ", s->retryInterval()));
  }

  // One entry per delegate call, in call order.
  std::vector<std::string> calls;

 private:
  void Record(Notification* n, std::string call) {
    EXPECT_EQ(n, *adapter_);
    calls.push_back(std::move(call));
  }
  const Notification** adapter_;
};

ConnectionStatus MakeConnectionStatus() {
  ConnectionStatus status;
  status.set_network_type(CELLULAR);
  status.set_security(ConnectionStatus::SECURE);
  status.set_quality(ConnectionStatus::POOR);
  return status;
}

// The code decides the reason. Code 0 gives a status with no disconnection reason, as both the
// table and ValueObjectDescriptions expect.
DisconnectionStatus MakeDisconnection(int code, std::string message,
                                      bool networks) {
  DisconnectionStatus status;
  status.set_code(code);
  status.set_message(std::move(message));
  status.set_has_available_networks(networks);
  status.set_is_blocking_traffic(true);
  return status;
}

// nullopt leaves time_to_reconnect unset, which the adapter reads as a zero duration. A pair sets
// seconds and nanos exactly as given, mixed signs included.
ReconnectionStatus WaitingFor(std::optional<std::pair<int64_t, int32_t>> d) {
  ReconnectionStatus status;
  if (d.has_value()) {
    status.mutable_time_to_reconnect()->set_seconds(d->first);
    status.mutable_time_to_reconnect()->set_nanos(d->second);
  }
  return status;
}

struct Case {
  std::string name;
  std::function<void(ZarnTundraNotification&)> raise;
  // The info line; empty for none.
  std::string log_line;
  // The delegate call; empty for none.
  std::string call;
};

TEST(ZarnTundraNotificationTest, SlotTable) {
  // Every field is set so the didFail line can show it. The negative id checks that the sign
  // survives, and the MTU passes through as 1400.
  NetworkInfo network;
  network.set_network_type(WIFI);
  network.set_is_metered(true);
  network.set_address_family(NetworkInfo::V6);
  network.set_mtu(1400);
  network.set_network_id(-42);

  // Initialized is not overridden by the adapter, so the inherited one runs, and its row expects
  // neither a log line nor a delegate call.
  const std::vector<Case> cases = {
      {"Initialized", [](ZarnTundraNotification& n) { n.Initialized(); }, "",
       ""},
      {"Connected",
       [](ZarnTundraNotification& n) { n.Connected(MakeConnectionStatus()); },
       "Sending Connected notification", "didConnect 2 1 4"},
      {"Connecting",
       [](ZarnTundraNotification& n) { n.Connecting(ConnectingStatus()); },
       "Sending Connecting notification", "connecting"},
      {"ControlPlaneConnected",
       [](ZarnTundraNotification& n) { n.ControlPlaneConnected(); },
       "Sending ControlPlaneConnected notification", "didConnectControlPlane"},
      {"StatusUpdated",
       [](ZarnTundraNotification& n) {
         n.StatusUpdated(MakeConnectionStatus());
       },
       "Sending StatusUpdated notification", "didUpdateStatus 2 1 4"},
      {"Disconnected with a reason",
       [](ZarnTundraNotification& n) {
         // Code 14 is UNAVAILABLE in absl's numbering. The reason error carries that code and the
         // status text, and networks:1 is the Boolean printed as an integer.
         n.Disconnected(MakeDisconnection(14, "egress unreachable", true));
       },
       "Sending Disconnected notification with code 14: egress unreachable",
       "didDisconnect com.vantor.zarn/14 UNAVAILABLE: egress unreachable "
       "networks:1"},
      {"Disconnected with code 0 has no reason",
       [](ZarnTundraNotification& n) {
         // Code 0 yields no reason, printed as nil, while the log line still shows the code and
         // the message.
         n.Disconnected(MakeDisconnection(0, "stopped", false));
       },
       "Sending Disconnected notification with code 0: stopped",
       "didDisconnect nil networks:0"},
      {"NetworkDisconnected",
       [&network](ZarnTundraNotification& n) {
         // InternalError is code 13. The error text and all the network record's fields reach the
         // single delegate call.
         n.NetworkDisconnected(network, absl::InternalError("udp failed"));
       },
       "Sending NetworkDisconnected with status INTERNAL: udp failed",
       "didFail com.vantor.zarn/13 INTERNAL: udp failed type:1 metered:1 "
       "family:2 mtu:1400 id:-42"},
      {"PermanentFailure",
       [](ZarnTundraNotification& n) {
         // The log shows raw_code, 7 for PERMISSION_DENIED, then the status text.
         n.PermanentFailure(absl::PermissionDeniedError("not allowed"));
       },
       "Sending PermanentFailure notification with code 7: "
       "PERMISSION_DENIED: not allowed",
       "didPermanentlyFail com.vantor.zarn/7 PERMISSION_DENIED: not allowed"},
      {"Crashed", [](ZarnTundraNotification& n) { n.Crashed(); },
       "Sending Crashed notification", "didCrash"},
      {"WaitingToReconnect",
       [](ZarnTundraNotification& n) {
         // 2 s plus 500000000 ns is 2.5 s, in both the log line and the retry interval.
         n.WaitingToReconnect(WaitingFor({{2, 500000000}}));
       },
       "Sending WaitingToReconnect notification: 2.5",
       "waitingToReconnect 2.5"},
      {"WaitingToReconnect without a time",
       [](ZarnTundraNotification& n) {
         // An unset time reads as zero, so the event is still passed on, with 0.
         n.WaitingToReconnect(WaitingFor(std::nullopt));
       },
       "Sending WaitingToReconnect notification: 0", "waitingToReconnect 0"},
      {"WaitingToReconnect with signs that differ",
       [](ZarnTundraNotification& n) {
         // One second with minus five nanoseconds has mixed signs, which the conversion rejects.
         // The only line is the error log, and no call is made.
         n.WaitingToReconnect(WaitingFor({{1, -5}}));
       },
       "Invalid time to reconnect.", ""},
      {"Snoozed", [](ZarnTundraNotification& n) { n.Snoozed(SnoozeStatus()); },
       "", ""},
      {"Resumed", [](ZarnTundraNotification& n) { n.Resumed(ResumeStatus()); },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in right after the adapter is built and before any event is raised, so every recorded
    // call can compare against it.
    const ZarnTundraNotification* adapter = nullptr;
    auto delegate = std::make_shared<RecordingDelegate>(&adapter);
    ZarnTundraNotification notification(delegate);
    adapter = &notification;
    // Started after construction, so only the lines written while this row's event is handled are
    // counted.
    vt_testing::ScopedLogCapture logs;
    c.raise(notification);
    if (c.log_line.empty()) {
      EXPECT_THAT(logs.texts(), IsEmpty());
    } else {
      EXPECT_THAT(logs.texts(), ElementsAre(c.log_line));
    }
    if (c.call.empty()) {
      EXPECT_THAT(delegate->calls, IsEmpty());
    } else {
      EXPECT_THAT(delegate->calls, ElementsAre(c.call));
    }
  }
}

// Implements two methods only.
class PartialDelegate : public ZarnTundraNotificationDelegate {
 public:
  void tundraNotificationConnecting(Notification*) override { ++connecting; }
  void tundraNotificationDidCrash(Notification*) override { ++crashed; }
  int connecting = 0;
  int crashed = 0;
};

TEST(ZarnTundraNotificationTest, UnimplementedMethodsAndAVanishedDelegate) {
  auto delegate = std::make_shared<PartialDelegate>();
  ZarnTundraNotification notification(delegate);
  // Connected and PermanentFailure reach the delegate's default bodies and are dropped without
  // effect. Only the two overridden methods count.
  notification.Connected(MakeConnectionStatus());
  notification.Connecting(ConnectingStatus());
  notification.PermanentFailure(absl::InternalError("x"));
  notification.Crashed();
  EXPECT_EQ(delegate->connecting, 1);
  EXPECT_EQ(delegate->crashed, 1);

  // Releasing the only strong reference makes the adapter's weak pointer expire, so later events
  // find no delegate.
  delegate.reset();
  vt_testing::ScopedLogCapture logs;
  notification.Connecting(ConnectingStatus());  // dropped, but still logged
  notification.Disconnected(MakeDisconnection(2, "x", true));
  // Each method logs before it locks the delegate, so the two events still write one Sending line
  // each.
  EXPECT_EQ(logs.Count("Sending"), 2);
}

TEST(ZarnTundraNotificationTest, ValueObjectDescriptions) {
  ConnectionStatus connection = MakeConnectionStatus();
  ZarnConnectionStatus connection_status(connection);
  // Descriptions take the form <class: address; fields>, with enum fields as integers.
  EXPECT_EQ(connection_status.description(),
            absl::StrCat("<ZarnConnectionStatus: ",
                         platform::AddressText(&connection_status),
                         "; networkType:2 security:1 quality:4>"));

  ZarnDisconnectionStatus no_reason(MakeDisconnection(0, "ignored", true));
  // Code 0 gives no reason object, printed as (null), and the Boolean is spelled YES or NO.
  EXPECT_EQ(no_reason.disconnectionReason(), nullptr);
  EXPECT_EQ(no_reason.description(),
            absl::StrCat(
                "<ZarnDisconnectionStatus: ", platform::AddressText(&no_reason),
                "; disconnectionReason:(null) "
                "hasAvailableNetworks:YES>"));
  ZarnDisconnectionStatus with_reason(MakeDisconnection(5, "gone", false));
  // A present reason is printed through its own description.
  EXPECT_EQ(with_reason.description(),
            absl::StrCat("<ZarnDisconnectionStatus: ",
                         platform::AddressText(&with_reason),
                         "; disconnectionReason:",
                         with_reason.disconnectionReason()->description(),
                         " hasAvailableNetworks:NO>"));

  NetworkInfo info;
  info.set_network_type(ETHERNET);
  info.set_mtu(1500);
  // The id needs more than 32 bits, and the description prints it in full.
  info.set_network_id(1234567890123);
  ZarnNetworkInfo network_info(info);
  EXPECT_EQ(
      network_info.description(),
      absl::StrCat("<ZarnNetworkInfo: ", platform::AddressText(&network_info),
                   "; networkType:3 metered:0 addressFamily:3 MTU:1500 "
                   "networkID:1234567890123>"));

  ZarnReconnectStatus reconnect(1.25);
  // The interval given to the constructor is returned unchanged, and the description lists no
  // fields.
  EXPECT_EQ(reconnect.retryInterval(), 1.25);
  EXPECT_EQ(reconnect.description(),
            absl::StrCat("<ZarnReconnectStatus: ",
                         platform::AddressText(&reconnect), ">"));
}

}  // namespace
}  // namespace privacy::tundra
