// The client end to end against a control plane whose answers carry text that
// would be used other than it was checked: each run must end in a clear
// failure, before any tunnel setting is applied. Every timer of the client
// runs on a virtual dispatch clock that the tests never move, so the client
// waits to reconnect for as long as the test looks.

#include <memory>
#include <string>
#include <utility>

#include "e2e/zarn_client.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/virtual_clock.h"
#include "testing/fake_service/fake_service.h"
#include "testing/log_capture.h"

namespace privacy::tundra::e2e {
namespace {

using ::privacy::tundra::fakes::FakeService;
using ::privacy::tundra::fakes::FakeServiceOptions;
using Service = FakeService::Service;

class HostileAnswersEndToEndTest : public ::testing::Test {
 protected:
  // Runs the client against a service answering with `options` until it
  // gives the session up and waits to reconnect.
  void RunUntilWaitingToReconnect(FakeServiceOptions options) {
    absl::StatusOr<std::unique_ptr<FakeService>> service =
        FakeService::Start(std::move(options));
    ASSERT_TRUE(service.ok()) << service.status();
    service_ = *std::move(service);
    client_ = std::make_unique<ZarnClient>(*service_);
    client_->Start();
    ASSERT_TRUE(client_->WaitForEvent("waitingToReconnect"));
  }

  // The session ended in a failure and nothing reached the tunnel.
  void ExpectNothingApplied() {
    EXPECT_EQ(client_->CountEvents("didConnect"), 0);
    EXPECT_TRUE(client_->provider().settings_requested().empty());
    EXPECT_TRUE(client_->provider().sessions().empty());
    EXPECT_TRUE(client_->Stop());
  }

  platform::VirtualClock& clock_ = testing::NewTestClock();
  platform::ScopedDefaultClock default_clock_{clock_};
  vt_testing::ScopedLogCapture logs_;
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<ZarnClient> client_;
};

// The resolver would stop at the NUL and look up 127.0.0.1, which the host
// suffix rule refuses when it is written plainly.
TEST_F(HostileAnswersEndToEndTest, ControllerNameWithANulByteIsRefused) {
  FakeServiceOptions options;
  options.control_plane.forvik_controller_hostname =
      std::string("127.0.0.1") + '\0' + FakeService::forvik_hostname_suffix();
  ASSERT_NO_FATAL_FAILURE(RunUntilWaitingToReconnect(std::move(options)));
  EXPECT_TRUE(logs_.Contains(
      "INVALID_ARGUMENT: forvik_controller_hostname value is refused: "
      "127.0.0.1\\000.zarn.test (host name contains a NUL byte)"));
  EXPECT_EQ(service_->requests(Service::kAuth), 1);
  EXPECT_EQ(service_->requests(Service::kAddEgress), 0);
  ExpectNothingApplied();
}

// The tunnel address is installed as written: a port in it would reach the
// tunnel settings.
TEST_F(HostileAnswersEndToEndTest, TunnelAddressWithAPortIsRefused) {
  FakeServiceOptions options;
  options.control_plane.egress.user_private_ipv4 = "10.2.0.7:99/32";
  ASSERT_NO_FATAL_FAILURE(RunUntilWaitingToReconnect(std::move(options)));
  EXPECT_TRUE(logs_.Contains(
      "INVALID_ARGUMENT: ipv4_range value is refused: 10.2.0.7:99/32 (IP "
      "address must be written without a port or brackets)"));
  EXPECT_EQ(service_->requests(Service::kAddEgress), 1);
  ExpectNothingApplied();
}

}  // namespace
}  // namespace privacy::tundra::e2e
