/*
 * Checks the wrapper against a real engine whose service URLs point at a loopback port that
 * refuses connections. A virtual clock is installed as the default clock, and a serial queue
 * serves as the timer queue. SetUp creates a fresh service, and TearDown stops and releases it on
 * that queue. The tests run operations inside queue_->Sync, following the header's rule that only
 * collectTelemetry may come from other threads. Forwarding is checked by raising events directly
 * on the notification adapter and comparing the log kept by RecordingDelegate.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraService.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/config.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTestFakes.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "testing/http_server/loopback_http_server.h"

namespace {

using ::privacy::tundra::ConnectionStatus;
using ::privacy::tundra::TundraConfig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::zarn_testing::TokenManager;

// Writes down every call with the wrapper it came from.
class RecordingDelegate : public ZarnTundraServiceDelegate {
 public:
  // The delegate keeps the address of the test's pointer, not a copy, so Record compares each
  // callback's service with whatever the pointer holds at that moment.
  explicit RecordingDelegate(const ZarnTundraService** service)
      : service_(service) {}

  void tundraServiceDidConnect(
      ZarnTundraService* s,
      std::shared_ptr<const ZarnConnectionStatus> status) override {
    Record(s, absl::StrCat("didConnect ", status->networkType()));
  }
  void tundraServiceConnecting(ZarnTundraService* s) override {
    Record(s, "connecting");
  }
  void tundraServiceDidConnectControlPlane(ZarnTundraService* s) override {
    Record(s, "didConnectControlPlane");
  }
  void tundraServiceDidUpdateStatus(
      ZarnTundraService* s,
      std::shared_ptr<const ZarnConnectionStatus> status) override {
    Record(s, absl::StrCat("didUpdateStatus ", status->quality()));
  }
  void tundraServiceDidDisconnect(
      ZarnTundraService* s,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override {
    // disconnectionReason() is the error built from the status code, so code() prints the code
    // that was raised.
    Record(s, absl::StrCat("didDisconnect ",
                           status->disconnectionReason()->code()));
  }
  void tundraServiceDidFailWithError(
      ZarnTundraService* s, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> info) override {
    Record(s, absl::StrCat("didFail ", error->code(), " ", info->MTU()));
  }
  void tundraServiceDidPermanentlyFailWithError(
      ZarnTundraService* s, platform::ErrorPtr error) override {
    Record(s, absl::StrCat("didPermanentlyFail ", error->code()));
  }
  void tundraServiceDidCrash(ZarnTundraService* s) override {
    Record(s, "didCrash");
  }
  void tundraServiceWaitingToReconnect(
      ZarnTundraService* s,
      std::shared_ptr<const ZarnReconnectStatus> status) override {
    Record(s, absl::StrCat("waitingToReconnect ", status->retryInterval()));
  }

  std::vector<std::string> calls;

 private:
  void Record(ZarnTundraService* s, std::string call) {
    EXPECT_EQ(s, *service_);
    calls.push_back(std::move(call));
  }
  const ZarnTundraService** service_;
};

class ZarnTundraServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both provider interfaces are passed as empty weak pointers, and the test's serial queue is
    // used as the timer queue.
    service_ = ZarnTundraService::Create(std::make_shared<TokenManager>(), {},
                                         {}, queue_);
  }

  void TearDown() override {
    // stop() returns at once when no engine was started, so every test tears down the same way.
    queue_->Sync([this] {
      service_->stop();
      service_.reset();
    });
  }

  // A configuration whose services are all on a loopback port that refuses
  // connections, so the engine stays on this machine and gets nowhere.
  TundraConfig Config(absl::string_view service_type) const {
    TundraConfig config;
    config.set_ulmet_url(refused_.Url("/auth"));
    config.set_ulmet_public_signing_key_url(refused_.Url("/publickey"));
    config.set_halvane_url(refused_.Url("/addegress"));
    config.set_initial_data_url(refused_.Url("/v1/getInitialData"));
    config.set_service_type(std::string(service_type));
    return config;
  }

  // Members are destroyed in reverse order, so the clock and its default scope outlive the queue
  // and the service.
  platform::VirtualClock clock_;
  platform::ScopedDefaultClock default_clock_{clock_};
  vt_testing::RefusingLoopbackPort refused_;
  std::shared_ptr<platform::SerialQueue> queue_ =
      platform::SerialQueue::Create("com.vantor.zarn.tundra");
  std::shared_ptr<ZarnTundraService> service_;
};

// Every operation is called before any start, which covers each no-engine branch in the wrapper.
TEST_F(ZarnTundraServiceTest, WithoutAnEngineOperationsDoNothing) {
  queue_->Sync([this] {
    service_->stop();
    EXPECT_TRUE(service_->setNetwork(privacy::tundra::NetworkInfo()).ok());
    EXPECT_TRUE(service_->setNoNetworkAvailable().ok());
    service_->setIPGeoLevel(privacy::zarn::CITY);
    service_->setSafeDisconnectEnabled(true);
    EXPECT_FALSE(service_->isSafeDisconnectEnabled());
    EXPECT_EQ(service_->debugInfo().ByteSizeLong(), 0u);
  });
  // From another thread, as the host's telemetry asks.
  EXPECT_EQ(service_->collectTelemetry().ByteSizeLong(), 0u);
}

// The adapter pointer is taken before any start and compared afterwards, which shows that starts
// reuse the notification adapter made in Create.
TEST_F(ZarnTundraServiceTest, EachStartMakesANewEngineOnTheSameAdapters) {
  privacy::tundra::ZarnTundraNotification* adapter =
      service_->tundraNotification();
  queue_->Sync([this] {
    service_->startWithConfiguration(Config("first"));
    EXPECT_EQ(service_->debugInfo().config().service_type(), "first");
    service_->setSafeDisconnectEnabled(true);
    EXPECT_TRUE(service_->isSafeDisconnectEnabled());
    // Replaced without a stop: the old engine stops itself.
    service_->startWithConfiguration(Config("second"));
    EXPECT_EQ(service_->debugInfo().config().service_type(), "second");
    // The second engine is new and begins with its own default, so the true set on the first
    // engine does not carry over.
    EXPECT_FALSE(service_->isSafeDisconnectEnabled());
    service_->stop();
    // The stopped engine stays until the next start.
    EXPECT_EQ(service_->debugInfo().config().service_type(), "second");
  });
  EXPECT_EQ(service_->tundraNotification(), adapter);
  // The stopped engine's counters can still be read.
  service_->collectTelemetry();
}

// The fault this holds is collectTelemetry reaching the engine while the
// service queue swaps it out and destroys it. Only ThreadSanitizer sees that
// race on every run; elsewhere it shows at best as a rare crash, so the test
// would pass on the very code it is there to catch.
TEST_F(ZarnTundraServiceTest, TelemetryWhileTheEngineIsReplaced) {
#ifndef ABSL_HAVE_THREAD_SANITIZER
  GTEST_SKIP() << "only a ThreadSanitizer build sees the race this holds";
#endif
  std::atomic<bool> done{false};
  // Each collectTelemetry call takes engine_mutex_, so this loop keeps contending with the swaps
  // made on the queue.
  std::thread telemetry([&] {
    while (!done.load()) service_->collectTelemetry();
  });
  queue_->Sync([this] {
    // Three rounds give three swaps, and each swap destroys the previous engine while the
    // telemetry thread may be waiting on the lock.
    for (int i = 0; i < 3; ++i) {
      service_->startWithConfiguration(Config(absl::StrCat("run", i)));
      service_->stop();
    }
  });
  done.store(true);
  telemetry.join();
}

// raise fires one event on the adapter, and call is the single line the delegate should log for
// it.
struct Case {
  std::string name;
  std::function<void(privacy::tundra::ZarnTundraNotification&)> raise;
  std::string call;  // empty for none
};

TEST_F(ZarnTundraServiceTest, ForwardsEveryEventToItsCounterpart) {
  ConnectionStatus connection;
  connection.set_network_type(privacy::tundra::WIFI);
  connection.set_quality(ConnectionStatus::GOOD);
  privacy::tundra::DisconnectionStatus disconnection;
  disconnection.set_code(14);
  privacy::tundra::NetworkInfo network;
  network.set_mtu(1280);
  privacy::tundra::ReconnectionStatus reconnection;
  reconnection.mutable_time_to_reconnect()->set_seconds(4);

  // The expected strings hold the numbers the delegate prints. These are the proto enum values,
  // the status codes of the raised errors (Unavailable is 14 and PermissionDenied is 7 in absl),
  // the MTU of 1280 and the 4-second retry. Snoozed has no counterpart, so it expects no call.
  const std::vector<Case> cases = {
      {"connected", [&](auto& n) { n.Connected(connection); }, "didConnect 1"},
      {"connecting",
       [](auto& n) { n.Connecting(privacy::tundra::ConnectingStatus()); },
       "connecting"},
      {"control plane", [](auto& n) { n.ControlPlaneConnected(); },
       "didConnectControlPlane"},
      {"status", [&](auto& n) { n.StatusUpdated(connection); },
       "didUpdateStatus 2"},
      {"disconnected", [&](auto& n) { n.Disconnected(disconnection); },
       "didDisconnect 14"},
      {"network failed",
       [&](auto& n) {
         n.NetworkDisconnected(network, absl::UnavailableError("x"));
       },
       "didFail 14 1280"},
      {"permanent failure",
       [](auto& n) { n.PermanentFailure(absl::PermissionDeniedError("x")); },
       "didPermanentlyFail 7"},
      {"crashed", [](auto& n) { n.Crashed(); }, "didCrash"},
      {"waiting", [&](auto& n) { n.WaitingToReconnect(reconnection); },
       "waitingToReconnect 4"},
      {"snoozed", [](auto& n) { n.Snoozed(privacy::tundra::SnoozeStatus()); },
       ""},
  };
  const ZarnTundraService* service = service_.get();
  auto delegate = std::make_shared<RecordingDelegate>(&service);
  service_->setDelegate(delegate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->calls.clear();
    // Events are raised on the test thread, and because forwarding is synchronous the call is
    // already logged when the check runs.
    c.raise(*service_->tundraNotification());
    if (c.call.empty()) {
      EXPECT_THAT(delegate->calls, IsEmpty());
    } else {
      EXPECT_THAT(delegate->calls, ElementsAre(c.call));
    }
  }

  // A delegate that has gone away makes every event a no-op.
  delegate.reset();
  // Once the delegate is released, the weak pointer has expired, delegate() returns null, and
  // raising every event again must leave nothing to call.
  for (const Case& c : cases) c.raise(*service_->tundraNotification());
}

}  // namespace
