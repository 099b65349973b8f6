// The three request kinds: the URL with its five query items in their fixed
// order, the two header fields and the body, on a machine made for the test
// (system root with its version record, serial number and host names).

#include "Ravelin/Fleetdesk/RVFleetdeskRequest.h"

#include <string>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "gtest/gtest.h"
#include "platform/foundation/bundle.h"
#include "platform/system/dynamic_store.h"
#include "platform/system/system_root.h"
#include "platform/updater/log_capture.h"
#include "testing/file_contents.h"
#include "testing/temp_dir.h"

namespace {

using enterprise_management::FleetdeskRequest;

class RVFleetdeskRequestTest : public ::testing::Test {
 protected:
  // The device id is kept process-wide once found, so without forgetting it a serial number
  // written by an earlier test would leak into this one.
  void SetUp() override { RVFleetdeskStorage::forgetDeviceIDForTesting(); }

  void Write(const std::string& relative, const std::string& contents) {
    vt_testing::WriteFileMakingFolders(root_.Child(relative), contents);
  }
  void SetOSVersion(const std::string& version) {
    Write("System/Library/CoreServices/SystemVersion.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
          "<key>ProductVersion</key><string>" +
              version + "</string></dict></plist>");
  }
  void SetSerial(const std::string& serial) {
    // The trailing newline does not reach the URL: the expected deviceid in the first test ends in
    // "%3D1", so the value is taken without it.
    Write("sys/class/dmi/id/product_serial", serial + "\n");
  }

  vt_testing::ScopedTempDir root_;
  platform::ScopedSystemRoot system_root_{root_.path()};
  platform::ScopedDynamicStoreContents names_{
      {.local_host_name = "mac-mini", .computer_name = "Office Mac"}};
  platform::ScopedImageBundle own_bundle_{
      std::make_shared<const platform::Bundle>(
          platform::Value::Dictionary{{"CFBundleVersion", "1.4.0.12"}})};
  RVLogCapture logs_;
};

// The old query "old=1&x" is dropped while the fragment "#top" stays, and the serial "C02
// SER&IAL=1" is percent-encoded as "C02%20SER%26IAL%3D1", so a space, "&" or "=" cannot split or
// end the item; a two-part version such as "15.0" is reported padded to "15.0.0".
TEST_F(RVFleetdeskRequestTest, TheQueryIsReplacedByTheFiveItemsInOrder) {
  SetOSVersion("14.2.1");
  SetSerial("C02 SER&IAL=1");
  auto request = RVPolicyFetchRequest::requestWithServerAddress(
      std::string("https://dm.example:8443/fleetdesk/data/api?old=1&x#top"),
      std::string("dm-token"), nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(
      request->fullURL(),
      "https://dm.example:8443/fleetdesk/data/api?request=policy&apptype=Vireo&"
      "agent=Ravelin-1.4.0.12&platform=macOS-14.2.1&"
      "deviceid=C02%20SER%26IAL%3D1#top");
  // No value is kept: a later call sees the machine as it is then.
  SetOSVersion("15.0");
  EXPECT_EQ(request->platform(), "macOS-15.0.0");
}

TEST_F(RVFleetdeskRequestTest, WithoutSerialNumberOrBundleVersion) {
  SetOSVersion("15.0");
  platform::ScopedImageBundle no_version(
      std::make_shared<const platform::Bundle>());
  auto request = RVRegistrationRequest::requestWithServerAddress(
      std::string("http://127.0.0.1:8080/api"), std::string("enrol"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(
      request->fullURL(),
      "http://127.0.0.1:8080/api?request=register_policy_agent&apptype=Vireo&"
      "agent=Ravelin-0.0.0.0&platform=macOS-15.0.0&deviceid");
}

TEST_F(RVFleetdeskRequestTest, AnAddressThatIsNoURLGivesNoURL) {
  auto request = RVPolicyFetchRequest::requestWithServerAddress(
      std::string("http://bad host/"), std::string("dm"), nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->fullURL(), std::nullopt);
}

TEST_F(RVFleetdeskRequestTest, KindsHeadersAndBodies) {
  SetOSVersion("14.2.1");
  const std::string server = "https://dm.example/api";
  auto registration = RVRegistrationRequest::requestWithServerAddress(
      server, std::string("enrol-token"));
  EXPECT_EQ(registration->headers(),
            (std::map<std::string, std::string>{
                {"Authorization", "VantorEnrollmentToken token=enrol-token"},
                {"Content-Type", "application/x-protobuf"}}));
  FleetdeskRequest body;
  // The body is the wire-format request; its registration part carries the host name, the platform
  // "Mac" and the version from the record.
  ASSERT_TRUE(fleetdesk::ParseWireMessage(*registration->data(), &body).ok());
  EXPECT_EQ(body.register_browser_request().machine_name(), "mac-mini");
  EXPECT_EQ(body.register_browser_request().os_platform(), "Mac");
  EXPECT_EQ(body.register_browser_request().os_version(), "14.2.1");

  auto fetch = RVPolicyFetchRequest::requestWithServerAddress(
      server, std::string("dm-1"), nullptr);
  EXPECT_EQ(fetch->headers().at("Authorization"), "VantorDMToken token=dm-1");
  ASSERT_TRUE(fleetdesk::ParseWireMessage(*fetch->data(), &body).ok());
  EXPECT_EQ(body.policy_request().requests(0).policy_type(),
            "vantor/machine-level-apps");

  // The request holds this same result object, so changing its status to BadTimestamp below turns
  // the empty body into a report.
  auto quiet = RVPolicyValidationResult::resultWithStatus(
      RVPolicyValidationStatusSuccess);
  auto report = RVPolicyErrorReportRequest::requestWithServerAddress(
      server, std::string("dm-1"), quiet);
  EXPECT_EQ(report->headers().at("Authorization"), "VantorDMToken token=dm-1");
  EXPECT_EQ(report->requestType(), "policy_validation_report");
  EXPECT_EQ(report->data(), std::nullopt);
  quiet->setStatus(RVPolicyValidationStatusBadTimestamp);
  EXPECT_NE(report->data(), std::nullopt);

  // An empty string and a missing value are rejected alike, for the address and for the token, by
  // both kinds.
  for (const auto& [address, token] : std::vector<
           std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"", "t"},
           {std::nullopt, "t"},
           {server, ""},
           {server, std::nullopt}}) {
    EXPECT_EQ(RVRegistrationRequest::requestWithServerAddress(address, token),
              nullptr);
    EXPECT_EQ(
        RVPolicyFetchRequest::requestWithServerAddress(address, token, nullptr),
        nullptr);
  }
}

TEST_F(RVFleetdeskRequestTest, MachineNameFallsBackToTheComputerName) {
  auto request = RVRegistrationRequest::requestWithServerAddress(
      std::string("https://dm.example/api"), std::string("enrol"));
  EXPECT_EQ(request->machineName(), "mac-mini");
  {
    // Each nested scope stands in for the fixture's names until it closes: without a local host
    // name the computer name is used, and with neither there is no name and the body leaves
    // machine_name unset rather than sending an empty one.
    platform::ScopedDynamicStoreContents names({.computer_name = "Office Mac"});
    EXPECT_EQ(request->machineName(), "Office Mac");
  }
  {
    platform::ScopedDynamicStoreContents names({});
    EXPECT_EQ(request->machineName(), std::nullopt);
    FleetdeskRequest body;
    ASSERT_TRUE(fleetdesk::ParseWireMessage(*request->data(), &body).ok());
    EXPECT_FALSE(body.register_browser_request().has_machine_name());
  }
  // A store marked unavailable gives no name even though it holds a local host name.
  platform::ScopedDynamicStoreContents none(
      {.available = false, .local_host_name = "x"});
  EXPECT_EQ(request->machineName(), std::nullopt);
}

}  // namespace
