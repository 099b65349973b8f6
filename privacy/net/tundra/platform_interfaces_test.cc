// The defaults that platform classes inherit from the engine's interfaces.

#include <memory>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "privacy/net/tundra/tundra_notification_interface.h"

namespace privacy::tundra {
namespace {

// A notification class that implements only what it must.
class Counting : public TundraNotificationInterface {
 public:
  // Each required method bumps `calls`, so the Initialized test can tell whether the base default
  // forwards to any of them.
  void Connected(const ConnectionStatus&) override { ++calls; }
  void Connecting(const ConnectingStatus&) override { ++calls; }
  void ControlPlaneConnected() override { ++calls; }
  void StatusUpdated(const ConnectionStatus&) override { ++calls; }
  void Disconnected(const DisconnectionStatus&) override { ++calls; }
  void NetworkDisconnected(const NetworkInfo&, const absl::Status&) override {
    ++calls;
  }
  void PermanentFailure(const absl::Status&) override { ++calls; }
  void Crashed() override { ++calls; }
  void WaitingToReconnect(const ReconnectionStatus&) override { ++calls; }
  void Snoozed(const SnoozeStatus&) override { ++calls; }
  void Resumed(const ResumeStatus&) override { ++calls; }
  int calls = 0;
};

TEST(TundraNotificationInterfaceTest, InitializedDefaultsToNothing) {
  Counting notifications;
  TundraNotificationInterface& as_interface = notifications;
  // Counting does not override Initialized, so this reaches the base default, which must leave the
  // count at 0.
  as_interface.Initialized();
  EXPECT_EQ(notifications.calls, 0);
}

// A data path that implements only what it must, and shows the handler the base
// class stored.
class MinimalDatapath : public DatapathInterface {
 public:
  absl::Status Start(const AddEgressResponse&,
                     const TransformParams&) override {
    return absl::OkStatus();
  }
  void Stop() override {}
  absl::Status SwitchNetwork(uint32_t, const Endpoint&,
                             std::optional<NetworkInfo>, int) override {
    return absl::OkStatus();
  }
  absl::Status SetKeyMaterials(const TransformParams&) override {
    return absl::OkStatus();
  }
  void GetDebugInfo(DatapathDebugInfo*) override {}
  // Exposes the handler the base class keeps, which the default RegisterNotificationHandler is
  // expected to store.
  NotificationInterface* handler() const { return notification_; }
};

class IgnoringSession : public DatapathInterface::NotificationInterface {
 public:
  void DatapathEstablished() override {}
  void DatapathFailed(const absl::Status&) override {}
  void DatapathPermanentFailure(const absl::Status&) override {}
  void DoRekey() override {}
  void DoUplinkMtuUpdate(int, int) override {}
  void DoDownlinkMtuUpdate(int) override {}
};

TEST(DatapathInterfaceTest, DefaultsStoreTheHandlerAndIgnoreTunnelSwitches) {
  MinimalDatapath datapath;
  IgnoringSession session;
  // Null until a handler is registered.
  EXPECT_EQ(datapath.handler(), nullptr);
  DatapathInterface& as_interface = datapath;
  as_interface.RegisterNotificationHandler(&session);
  EXPECT_EQ(datapath.handler(), &session);
  // The tunnel-switch defaults are only called: the test checks that a minimal data path can run
  // them without overriding them.
  as_interface.PrepareForTunnelSwitch();
  as_interface.SwitchTunnel();
}

TEST(RealClockTest, ReadsTheWallClock) {
  RealClock clock;
  // Brackets the clock read between two wall-clock reads taken just before and just after it.
  const absl::Time before = absl::Now();
  const absl::Time now = clock.Now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, absl::Now());
}

}  // namespace
}  // namespace privacy::tundra
