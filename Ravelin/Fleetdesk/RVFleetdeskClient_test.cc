// The client end to end against a fake device-management server on 127.0.0.1
// over real HTTP: registration, policy refresh with a key rotation kept for the
// next refresh, validation reports, and revocation by 410; on a machine made
// for the test (system root, serial number, token files).

#include "Ravelin/Fleetdesk/RVFleetdeskClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"
#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "Ravelin/Shared/RVPaths.h"
#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/system/process_identity.h"
#include "platform/system/system_root.h"
#include "platform/updater/log_capture.h"
#include "platform/updater/signature_verifier.h"
#include "testing/file_contents.h"
#include "testing/fleetdesk/fake_fleetdesk_server.h"
#include "testing/temp_dir.h"

namespace {

using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using platform::logger::Level;
using vt_testing::FakeFleetdeskServer;
using vt_testing::FleetdeskPolicySigner;
using vt_testing::ReadFile;
using vt_testing::RsaTestKey;
using vt_testing::WriteFileMakingFolders;

// The enrolment token that Enrol() writes. The registration request must carry it in its
// authorization header, and TearDown fails the test if any captured log line contains it.
constexpr char kEnrollment[] = "123e4567-e89b-12d3-a456-426614174000";
// The DM token that Register() writes to the token file. Policy() also puts it in each signed
// policy as the request token, and TearDown checks that no log line contains it.
constexpr char kDMToken[] = "dm-token-secret";
// The serial number that SetUp writes to the product_serial file. Registration expects it as the
// fifth query item, and Policy() uses it as the device ID.
constexpr char kSerial[] = "C02XK1ABJGH5";
// The policy type that Policy() signs into every policy. The validation reports must echo it back,
// even though the fetch request asks for a different type name.
constexpr char kTarrant[] = "vantor/machine-level-tarrant";
// The per-call time-out in seconds. In the time-out test the virtual clock jumps an hour, well
// past it.
constexpr double kTimeout = 30;

// Each test runs on its own temporary machine root, used as system root, with a temporary home and
// the fake server's anchor as the policy verification key. Members are built in declaration order
// and torn down in reverse, so client_ goes before server_.
class RVFleetdeskClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This runs before the serial file is written and the first client is made, so a device ID
    // left over from an earlier test does not mask this test's serial file.
    RVFleetdeskStorage::forgetDeviceIDForTesting();
    std::filesystem::create_directories(M("Library/Application Support"));
    // This branch applies only to an unprivileged run. TearDown switches the paths back.
    if (geteuid() != 0) RVPaths::setTestSystemPaths(true);
    // The trailing newline mirrors a real sysfs file. Registration expects the query item to hold
    // the serial without it.
    WriteFileMakingFolders(M("sys/class/dmi/id/product_serial"),
                           std::string(kSerial) + "\n");
    // The first client is made only after the serial file exists. Tests that change the files
    // afterwards call Restart() so that a new storage reads them.
    client_ = RVFleetdeskClient::instanceWithServer(server_.Url());
    ASSERT_NE(client_, nullptr);
  }
  // Every test ends with two checks: no log line may contain any of the three tokens, including
  // the one the fake server issues, and the server must record no faults.
  void TearDown() override {
    RVPaths::setTestSystemPaths(false);
    for (const char* secret : {kEnrollment, kDMToken, "new-dm-token"}) {
      EXPECT_FALSE(logs_.Mentions(secret)) << secret;
    }
    EXPECT_TRUE(server_.faults().empty())
        << ::testing::PrintToString(server_.faults());
  }

  // Maps a machine-relative path into the temporary machine root.
  std::string M(const std::string& relative) const {
    return machine_.Child(relative);
  }
  // The DM token file. Its contents set the state: a token means registered, and the marker
  // INVALID_DM_TOKEN means deregistered. When it is missing or empty, the state is pending if an
  // enrolment token exists and unmanaged otherwise.
  std::string TokenFile() const {
    return M("Library/Application Support/Vantor/CloudManagement");
  }
  // The policy cache root. A revocation removes the whole directory, which is why the tests check
  // whether it exists rather than what it holds.
  std::string CacheRoot() const {
    return M("Library/Vantor/VantorSoftwareUpdate/Fleetdesk");
  }
  // With an enrolment token and no DM token, the state is pending, so registerIfNeededWithTimeout
  // sends a request.
  void Enrol() {
    WriteFileMakingFolders(
        M("Library/Vantor/Vireo/CloudManagementEnrollmentToken"), kEnrollment);
  }
  void Register() { WriteFileMakingFolders(TokenFile(), kDMToken); }
  // A fresh client, as the agent makes one per run: the storage reads the
  // files again.
  void Restart() {
    // Replacing client_ destroys the old client. The new one gets its own storage, which rereads
    // the token and enrolment files.
    client_ = RVFleetdeskClient::instanceWithServer(server_.Url());
  }

  static const RsaTestKey& Key(int index) {
    return FakeFleetdeskServer::Key(index);
  }

  // An update policy for this device, signed by `signer`, bringing in
  // `rotation` (signed by the anchor and, when given, by `rotated_from`).
  static PolicyFetchResponse Policy(int64_t timestamp, const RsaTestKey& signer,
                                    const RsaTestKey* rotation = nullptr,
                                    const RsaTestKey* rotated_from = nullptr,
                                    int64_t check_period = 600) {
    // The payload carries the two settings that the final check reads back. The check period is
    // the value that step 4 makes invalid with -5.
    tarrant::TarrantSettingsClientProto payload;
    payload.set_auto_update_check_period_minutes(check_period);
    payload.set_download_preference("cacheable");
    PolicyData data;
    data.set_request_token(kDMToken);
    data.set_device_id(kSerial);
    data.set_timestamp(timestamp);
    data.set_policy_type(kTarrant);
    data.set_policy_token("policy-token");
    // The payload goes in as wire-format bytes inside PolicyData, and the signature covers the
    // PolicyData.
    data.set_policy_value(fleetdesk::SerializeWireMessage(payload));
    PolicyFetchResponse response = FleetdeskPolicySigner::Sign(data, signer);
    // The timestamp doubles as the new key's version. Refresh 1 uses timestamp 10 with Key(1), so
    // the next request asks with public_key_version 10.
    if (rotation != nullptr) {
      FleetdeskPolicySigner::AddKeyRotation(
          &response, FakeFleetdeskServer::anchor(), *rotation, rotated_from,
          static_cast<int32_t>(timestamp));
    }
    return response;
  }

  // The cache as it stands: every file under its root with its bytes.
  std::map<std::string, std::string> Cache() const {
    std::map<std::string, std::string> files;
    // The error_code overload makes a missing cache root yield an empty map instead of throwing.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(CacheRoot(), error)) {
      if (entry.is_regular_file())
        files[entry.path().string()] = ReadFile(entry.path());
    }
    return files;
  }

  vt_testing::ScopedTempDir machine_;
  vt_testing::ScopedTempDir home_;
  // This relies on machine_ being declared above it, so the temporary directory exists before it
  // becomes the system root.
  platform::ScopedSystemRoot system_root_{machine_.path()};
  platform::ScopedProcessIdentity identity_{{.effective_user_id = geteuid(),
                                             .real_user_id = getuid(),
                                             .home = home_.path()}};
  // This puts the fake server's anchor in place of the built-in verification key for the fixture's
  // lifetime. The constants test shows that the scoped replacement restores the original on exit.
  fleetdesk::ScopedPolicyVerificationKey anchor_{
      FakeFleetdeskServer::anchor().PublicKeyDer(),
      FakeFleetdeskServer::kAnchorKeyHash};
  // Capture starts before the client exists, so TearDown's token scan sees every line the client
  // logs.
  RVLogCapture logs_;
  FakeFleetdeskServer server_;
  std::unique_ptr<RVFleetdeskClient> client_;
};

TEST_F(RVFleetdeskClientTest, CreationAndTheDefaultServer) {
  EXPECT_EQ(RVFleetdeskClient::instance()->serverAddress(),
            fleetdesk::DefaultServerAddress());
  EXPECT_EQ(
      RVFleetdeskClient::instanceWithServer(std::string())->serverAddress(),
      fleetdesk::DefaultServerAddress());
  EXPECT_TRUE(absl::StartsWith(fleetdesk::DefaultServerAddress(), "https://"));
  EXPECT_TRUE(
      absl::EndsWith(fleetdesk::DefaultServerAddress(), "/fleetdesk/data/api"));
  // An empty address counts as missing here. instanceWithServer, in contrast, maps an empty
  // address to the default server. Each of the two failures logs the same line, hence the count of
  // 2.
  EXPECT_EQ(RVFleetdeskClient::initWithStorage(RVFleetdeskStorage::instance(),
                                               std::string()),
            nullptr);
  EXPECT_EQ(RVFleetdeskClient::initWithStorage(nullptr, server_.Url()),
            nullptr);
  EXPECT_EQ(logs_.Count("Failed to create device management client class."), 2);
}

TEST_F(RVFleetdeskClientTest, Registration) {
  struct Case {
    const char* name;
    vt_testing::HttpServerResponse reply;
    bool answer;
    RVRegistrationState state;
    std::optional<std::string> token_file;
    bool cache_cleared;
  };
  // Each case gives the reply to a single registration and what must follow. An empty token is a
  // failure and stores nothing. A 410 answers YES: without the delete-token detail the file gets
  // the deregistered marker; with it the file is emptied and the state falls back to pending,
  // because the enrolment file remains.
  const Case cases[] = {
      {"a token", FakeFleetdeskServer::RegistrationReply("new-dm-token"), true,
       RVRegistrationStateRegistered, "new-dm-token", false},
      {"an empty token", FakeFleetdeskServer::RegistrationReply(""), false,
       RVRegistrationStatePending, std::nullopt, false},
      {"410 without the delete-token detail",
       FakeFleetdeskServer::GoneReply(false), true,
       RVRegistrationStateDeregistered, "INVALID_DM_TOKEN", true},
      {"410 with the delete-token detail", FakeFleetdeskServer::GoneReply(true),
       true, RVRegistrationStatePending, "", true},
      {"a 500", vt_testing::HttpServerResponse::Text(500, "text/plain", "x"),
       false, RVRegistrationStatePending, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This clears the previous case's token file. The enrolment file lives elsewhere and is
    // rewritten by Enrol().
    std::filesystem::remove_all(M("Library/Application Support/Vantor"));
    // A placeholder entry, so that the cache-cleared column can be observed.
    WriteFileMakingFolders(CacheRoot() + "/entry/PolicyFetchResponse",
                           "cached");
    Enrol();
    Restart();
    EXPECT_EQ(client_->registrationState(), RVRegistrationStatePending);
    const size_t before = server_.received().size();
    server_.Enqueue(c.reply);
    EXPECT_EQ(client_->registerIfNeededWithTimeout(kTimeout), c.answer);
    // Exactly one exchange per call: a failed registration is not retried.
    ASSERT_EQ(server_.received().size(), before + 1);
    const FakeFleetdeskServer::Received sent = server_.received().back();
    EXPECT_EQ(sent.request, "register_policy_agent");
    EXPECT_EQ(sent.authorization,
              std::string("VantorEnrollmentToken token=") + kEnrollment);
    EXPECT_EQ(sent.body.register_browser_request().os_platform(), "Mac");
    // Position 4 assumes a fixed order of query items.
    EXPECT_EQ(sent.http.QueryItems()[4].value, kSerial);
    // A fresh client, so the state is read back from the files rather than from the client that
    // did the exchange.
    Restart();
    EXPECT_EQ(client_->registrationState(), c.state);
    // Nothing stored: the file is missing or empty.
    EXPECT_EQ(ReadFile(TokenFile()), c.token_file.value_or(""));
    EXPECT_EQ(std::filesystem::exists(CacheRoot()), !c.cache_cleared);
  }
  // Counted over all five cases. Both 410 cases log a registration failure and then exactly one of
  // the two revocation lines; the 500 alone reaches the unexpected-error line.
  EXPECT_EQ(
      logs_.Count("Device management registration response does not have a "
                  "management token."),
      1);
  EXPECT_EQ(
      logs_.Count("Server replied with HTTP status code to deregister device."),
      1);
  EXPECT_EQ(
      logs_.Count("Server replied with HTTP status code to delete DM token."),
      1);
  EXPECT_EQ(logs_.Count("Device registration failed with HTTP status: 410"), 2);
  EXPECT_EQ(
      logs_.Count("Unexpected HTTP error from device management server: 500"),
      1);
}

// No exchange happens in any of these states. A deregistered device answers YES to registration
// and refresh but NO to reporting.
TEST_F(RVFleetdeskClientTest, NothingToRegister) {
  EXPECT_EQ(client_->registrationState(), RVRegistrationStateUnmanaged);
  EXPECT_TRUE(client_->registerIfNeededWithTimeout(kTimeout));
  Register();
  Restart();
  EXPECT_TRUE(client_->registerIfNeededWithTimeout(kTimeout));
  WriteFileMakingFolders(TokenFile(), "INVALID_DM_TOKEN");
  Restart();
  EXPECT_EQ(client_->registrationState(), RVRegistrationStateDeregistered);
  EXPECT_TRUE(client_->registerIfNeededWithTimeout(kTimeout));
  EXPECT_TRUE(client_->refreshPoliciesWithTimeout(kTimeout, nullptr));
  EXPECT_FALSE(client_->uploadPolicyValidationReportIfNeeded(
      {RVPolicyValidationResult::resultWithStatus(
          RVPolicyValidationStatusBadDmToken)},
      kTimeout));
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(logs_.Count("Registration is not needed for unmanaged device."), 1);
  EXPECT_EQ(logs_.Count("Device is already registered."), 1);
  EXPECT_EQ(logs_.Count("Registration is skipped for deregistered device."), 1);
  EXPECT_EQ(logs_.Count("Device is deregistered, no policy refresh is needed."),
            1);
}

TEST_F(RVFleetdeskClientTest, RegistrationWithoutSerialNumberSendsNothing) {
  // Removed after SetUp, so the restarted client's storage finds no serial number to send.
  std::filesystem::remove(M("sys/class/dmi/id/product_serial"));
  Enrol();
  Restart();
  EXPECT_FALSE(client_->registerIfNeededWithTimeout(kTimeout));
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(logs_.Count("Device registration aborted without device ID."), 1);
}

TEST_F(RVFleetdeskClientTest, ARegistrationThatTimesOutHasStatusZero) {
  Enrol();
  Restart();
  // The virtual clock becomes the default clock, so the client's HTTP wait times out only when the
  // test advances it.
  platform::VirtualClock clock;
  platform::ScopedDefaultClock default_clock(clock);
  // The server accepts the request but holds its reply, so the client is left waiting on its
  // deadline.
  server_.http().HoldReplies();
  std::future<bool> registered = std::async(std::launch::async, [&] {
    return client_->registerIfNeededWithTimeout(kTimeout);
  });
  // Both waits come before Advance: the request must have arrived and the client must be waiting
  // on the clock, or the hour would pass before its deadline is set.
  ASSERT_TRUE(server_.http().WaitForHeldReplies(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(absl::Hours(1));
  // A safety net against a hung test, never a timing assertion.
  ASSERT_EQ(registered.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  EXPECT_FALSE(registered.get());
  // The held reply is released only after the call has returned, so it cannot count. The failed
  // exchange changes nothing and the state stays pending.
  server_.http().ReleaseReplies();
  EXPECT_EQ(client_->registrationState(), RVRegistrationStatePending);
  // A time-out reaches the logs as status 0, under both the registration line and the generic
  // line.
  EXPECT_EQ(logs_.Count("Device registration failed with HTTP status: 0"), 1);
  EXPECT_EQ(
      logs_.Count("Unexpected HTTP error from device management server: 0"), 1);
}

TEST_F(RVFleetdeskClientTest, PolicyRefreshKeyRotationAndReports) {
  Register();
  Restart();
  RVFleetdeskClient::ValidationResults results;

  // 1: the first signing key, brought in by the anchor.
  server_.Enqueue(
      FakeFleetdeskServer::PolicyReply({Policy(10, Key(1), &Key(1))}));
  EXPECT_TRUE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  EXPECT_TRUE(results.empty());
  const FakeFleetdeskServer::Received first = server_.received().back();
  EXPECT_EQ(first.request, "policy");
  EXPECT_EQ(first.authorization,
            std::string("VantorDMToken token=") + kDMToken);
  ASSERT_EQ(first.body.policy_request().requests_size(), 1);
  const auto& asked = first.body.policy_request().requests(0);
  EXPECT_EQ(asked.policy_type(), "vantor/machine-level-apps");
  // The first request names the anchor's hash and no key version, since no key has been stored.
  EXPECT_EQ(asked.signature_type(), 1);
  EXPECT_EQ(asked.verification_key_hash(), FakeFleetdeskServer::kAnchorKeyHash);
  EXPECT_FALSE(asked.has_public_key_version());
  ASSERT_NE(RVFleetdeskStorage::loadCachedPolicyInfo(), nullptr);
  EXPECT_EQ(RVFleetdeskStorage::loadCachedPolicyInfo()->theNewPublicKey(),
            Key(1).PublicKeyDer());

  // 2: a rotation to a second key that the first one signed; the request names
  // the recorded key's version.
  server_.Enqueue(FakeFleetdeskServer::PolicyReply(
      {Policy(20, Key(2), &Key(2), &Key(1), 700)}));
  EXPECT_TRUE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  // 10 is the timestamp of refresh 1, used as the version of the key stored then.
  EXPECT_EQ(server_.received()
                .back()
                .body.policy_request()
                .requests(0)
                .public_key_version(),
            10);
  EXPECT_EQ(RVFleetdeskStorage::loadCachedPolicyInfo()->theNewPublicKey(),
            Key(2).PublicKeyDer());

  // 3: no rotation: the stored second key verifies. The cache then holds only
  // what this reply brought, so the next request names no key version and the
  // server sends its key again.
  server_.Enqueue(FakeFleetdeskServer::PolicyReply({Policy(30, Key(2))}));
  EXPECT_TRUE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  EXPECT_EQ(server_.received()
                .back()
                .body.policy_request()
                .requests(0)
                .public_key_version(),
            20);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(RVFleetdeskStorage::loadCachedPolicyInfo(), nullptr);
  const std::map<std::string, std::string> good = Cache();
  ASSERT_EQ(good.size(), 1u);

  // 4: only invalid policies (signed with another key than the one brought
  // in; values out of range): reported, the cache untouched.
  server_.Enqueue(FakeFleetdeskServer::PolicyReply(
      {Policy(40, Key(1), &Key(2)), Policy(40, Key(2), &Key(2), nullptr, -5)}));
  EXPECT_FALSE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  // Refresh 3 left no key record, so this request carries no key version.
  EXPECT_FALSE(server_.received()
                   .back()
                   .body.policy_request()
                   .requests(0)
                   .has_public_key_version());
  ASSERT_EQ(results.size(), 2u);
  // The results are appended in reply order.
  EXPECT_EQ(results[0]->status(), RVPolicyValidationStatusBadSignature);
  EXPECT_EQ(results[1]->status(), RVPolicyValidationStatusSuccess);
  EXPECT_TRUE(results[1]->hasErrorIssues());
  EXPECT_EQ(Cache(), good);
  EXPECT_EQ(logs_.Count("No good new policies are received."), 1);

  // 5: a reply that does not parse: NO, the cache untouched.
  server_.Enqueue(vt_testing::HttpServerResponse::Text(
      200, "application/x-protobuf", "\xff\xff"));
  // Nothing parseable means nothing is appended: the count stays 2.
  EXPECT_FALSE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(Cache(), good);

  // 6: a failing status: NO, nothing changes.
  server_.Enqueue(vt_testing::HttpServerResponse::Text(503, "text/plain", ""));
  EXPECT_FALSE(client_->refreshPoliciesWithTimeout(kTimeout, &results));
  EXPECT_EQ(Cache(), good);
  EXPECT_EQ(
      logs_.Count(
          "Device management policy refresh failed with HTTP status: 503"),
      1);

  // The reports: one POST per reportable result, in order.
  results.insert(results.begin() + 1,
                 RVPolicyValidationResult::resultWithStatus(
                     RVPolicyValidationStatusSuccess));
  const size_t before = server_.received().size();
  server_.Enqueue(FakeFleetdeskServer::Ok());
  server_.Enqueue(FakeFleetdeskServer::Ok());
  EXPECT_TRUE(client_->uploadPolicyValidationReportIfNeeded(results, kTimeout));
  const auto sent = server_.received();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].request, "policy_validation_report");
  EXPECT_EQ(sent[before].authorization,
            std::string("VantorDMToken token=") + kDMToken);
  const auto& bad_signature =
      sent[before].body.policy_validation_report_request();
  EXPECT_EQ(bad_signature.validation_result_type(), 3);
  EXPECT_EQ(bad_signature.policy_type(), kTarrant);
  EXPECT_EQ(bad_signature.policy_token(), "policy-token");
  const auto& value_error =
      sent[before + 1].body.policy_validation_report_request();
  EXPECT_EQ(value_error.validation_result_type(), 15);
  ASSERT_EQ(value_error.policy_value_validation_issues_size(), 1);
  EXPECT_EQ(value_error.policy_value_validation_issues(0).policy_name(),
            "autoUpdateCheckPeriodMinutes");
  EXPECT_EQ(value_error.policy_value_validation_issues(0).severity(), 2);

  // Finally the agent reads the cached policy: the one of refresh 3.
  auto settings = RVFleetdeskStorage::instance()->loadTarrantPolicies();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->autoUpdateCheckPeriodMinutes(), 600);
  EXPECT_EQ(settings->downloadPreference(), "cacheable");
}

TEST_F(RVFleetdeskClientTest, ARevocationInTheMiddleOfAReport) {
  // Each result's policy type carries its status, so the last request shows which result it
  // reported.
  const auto reportable = [](int64_t status) {
    auto result = RVPolicyValidationResult::resultWithStatus(
        static_cast<RVPolicyValidationStatus>(status));
    result->setPolicyType("t" + std::to_string(status));
    return result;
  };
  // Register() at the top of each pass rewrites the token that the previous pass revoked.
  for (const bool delete_token : {false, true}) {
    SCOPED_TRACE(delete_token);
    Register();
    WriteFileMakingFolders(CacheRoot() + "/entry/PolicyFetchResponse",
                           "cached");
    Restart();
    const size_t before = server_.received().size();
    server_.Enqueue(FakeFleetdeskServer::Ok());
    // The second report is answered with 410. The call still answers YES.
    server_.Enqueue(FakeFleetdeskServer::GoneReply(delete_token));
    server_.Enqueue(FakeFleetdeskServer::Ok());
    EXPECT_TRUE(client_->uploadPolicyValidationReportIfNeeded(
        {reportable(2), reportable(7), reportable(8)}, kTimeout));
    const auto sent = server_.received();
    // After a deletion there is no token to send the rest with; after a
    // deregistration they go out with the marker.
    ASSERT_EQ(sent.size(), before + (delete_token ? 2 : 3));
    if (!delete_token) {
      EXPECT_EQ(sent.back().authorization,
                "VantorDMToken token=INVALID_DM_TOKEN");
      EXPECT_EQ(
          sent.back().body.policy_validation_report_request().policy_type(),
          "t8");
    }
    EXPECT_FALSE(std::filesystem::exists(CacheRoot()));
    EXPECT_EQ(client_->registrationState(),
              delete_token ? RVRegistrationStateUnmanaged
                           : RVRegistrationStateDeregistered);
  }
  EXPECT_EQ(logs_.Count(
                "Device management error report failed with HTTP status: 410"),
            2);
}

TEST_F(RVFleetdeskClientTest, ARefreshAnswered410RevokesTheDevice) {
  Register();
  WriteFileMakingFolders(CacheRoot() + "/entry/PolicyFetchResponse", "cached");
  Restart();
  server_.Enqueue(FakeFleetdeskServer::GoneReply(false));
  // A 410 on refresh answers YES, yet it drops the cached policy that the agent would read.
  EXPECT_TRUE(client_->refreshPoliciesWithTimeout(kTimeout, nullptr));
  EXPECT_EQ(client_->registrationState(), RVRegistrationStateDeregistered);
  EXPECT_FALSE(std::filesystem::exists(CacheRoot()));
  EXPECT_EQ(RVFleetdeskStorage::instance()->loadTarrantPolicies(), nullptr);
}

}  // namespace

namespace {

TEST(FleetdeskConstantsTest, VersionAndTheBuiltInKey) {
  EXPECT_EQ(FleetdeskVersionNumber, 1.0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FleetdeskVersionString)),
            "@(#)PROGRAM:Fleetdesk  PROJECT:Ravelin-1\n");
  // The built-in key is one RSA public key the verifier takes, with an
  // 8-character name.
  const std::string key = fleetdesk::PolicyVerificationKey();
  EXPECT_EQ(key.size(), 294u);
  // A non-null verifier means the built-in key parses as a SHA-256 RSA key.
  EXPECT_NE(RVSignatureVerifier::verifierWithAlgorithm(
                RVSignatureVerifier::kAlgorithmSha256Rsa, "signature", key),
            nullptr);
  EXPECT_EQ(fleetdesk::PolicyVerificationKeyHash().size(), 8u);
  EXPECT_EQ(kRVHTTPStatusOK, 200);
  EXPECT_EQ(kRVHTTPStatusGone, 410);
  {
    fleetdesk::ScopedPolicyVerificationKey replaced("other", "otherkey");
    EXPECT_EQ(fleetdesk::PolicyVerificationKey(), "other");
    EXPECT_EQ(fleetdesk::PolicyVerificationKeyHash(), "otherkey");
  }
  EXPECT_EQ(fleetdesk::PolicyVerificationKey(), key);
}

}  // namespace
