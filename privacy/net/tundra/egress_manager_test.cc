/*
 * Tests the egress manager against a fake control plane served through a scripted HTTP fetcher.
 * The receiver logs each event along with whether it ran on the notification looper. The happy
 * path, the stop case and the latency-limit case send real requests and wait for events. The other
 * tests hand crafted answers straight to the private decoder through a friend peer, so the answer,
 * its code and the rekey flag are chosen exactly. The fixture stops and destroys the manager in
 * TearDown, so tests that keep it need no cleanup.
 */
#include "privacy/net/tundra/egress_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/crypto/session_crypto.h"
#include "privacy/net/tundra/utils/status.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/control_plane/scripted_control_plane.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {

// Hands an answer to the manager as its looper would, on the calling thread.
class EgressManagerTestPeer {
 public:
  // Calls the private decoder on the test thread, skipping the HTTP round trip and the manager's
  // looper.
  static void Deliver(EgressManager* manager, bool is_rekey,
                      const HttpResponse& response) {
    manager->DecodeAddEgressResponse(is_rekey, response);
  }
};

namespace {

using ::privacy::tundra::fakes::FakeControlPlane;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;

// Upper bound for waiting on a log line written from the HTTP client's side.
constexpr absl::Duration kWait = absl::Seconds(30);

// One event the manager posted, and whether it arrived on the looper it was
// posted to.
struct EgressEvent {
  bool available = false;
  bool is_rekey = false;
  absl::Status status;
  bool on_notification_looper = false;
};

class EgressEvents : public EgressManager::NotificationInterface,
                     public fakes::LooperEventLog<EgressEvent> {
 public:
  using LooperEventLog::LooperEventLog;

  void EgressAvailable(bool is_rekey) override {
    // OnLooper is taken at delivery time, so tests can check that each event ran on the looper it
    // was posted to and not on the manager's.
    Record({true, is_rekey, absl::OkStatus(), OnLooper()});
  }
  void EgressUnavailable(const absl::Status& status) override {
    // Unavailable events carry no rekey flag, so is_rekey is always false here.
    Record({false, false, status, OnLooper()});
  }
};

// The reason text is fixed; tests vary only the code and the body.
HttpResponse Answer(int code, std::string body) {
  HttpResponse response;
  response.mutable_status()->set_code(code);
  response.mutable_status()->set_message("reason");
  response.set_json_body(std::move(body));
  return response;
}

// Builds a 200 answer whose body holds a ZARN dataplane with the given uplink SPI and one egress
// address.
HttpResponse DataplaneAnswer(uint32_t uplink_spi) {
  return Answer(
      200, absl::StrCat(R"({"zarn_dataplane":{"uplink_spi":)", uplink_spi,
                        R"(,"egress_point_sock_addr":["192.0.2.10:2153"]}})"));
}

class EgressManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points config_ at the fake control plane before the crypto and the managers read it.
    control_plane_.ApplyTo(&config_);
    absl::StatusOr<std::unique_ptr<crypto::SessionCrypto>> crypto =
        crypto::SessionCrypto::Create(config_);
    ASSERT_TRUE(crypto.ok()) << crypto.status();
    crypto_ = *std::move(crypto);
    // Routes the fetcher's requests to the fake control plane, which answers the real requests
    // some tests send.
    fakes::ServeOnScriptedFetcher(&control_plane_, &fetcher_);
  }

  // Stopping first keeps the destructor from logging its missing-Stop error.
  void TearDown() override { DestroyManager(); }

  // Passing false leaves the manager with no receiver, for the test of that case.
  EgressManager* MakeManager(bool register_events = true) {
    manager_ = std::make_unique<EgressManager>(config_, &fetcher_);
    if (register_events) {
      manager_->RegisterNotificationHandler(&events_, &notification_looper_);
    }
    return manager_.get();
  }

  void DestroyManager() {
    if (manager_ == nullptr) return;
    manager_->Stop();
    manager_.reset();
  }

  // Parameters for a dataplane request using this session's crypto; only is_rekey varies between
  // tests.
  AddEgressRequest::ZarnDataplaneRequestParams Params(bool is_rekey = false) {
    AddEgressRequest::ZarnDataplaneRequestParams params;
    params.crypto = crypto_.get();
    params.control_plane_sockaddr = "192.0.2.1:1849";
    params.suite = privacy::zarn::ZarnDataplaneRequest::AES256_GCM;
    params.dataplane_protocol = privacy::zarn::ZarnDataplaneRequest::IPSEC;
    params.is_rekey = is_rekey;
    return params;
  }

  TundraConfig config_;
  FakeControlPlane control_plane_;
  ScriptedHttpFetcher fetcher_;
  std::unique_ptr<crypto::SessionCrypto> crypto_;
  // The receiver outlives the looper, which runs (and destroys) whatever is
  // still queued for it when it is joined.
  EgressEvents events_{&notification_looper_};
  utils::LooperThread notification_looper_{"Provision Looper"};
  std::unique_ptr<EgressManager> manager_;
};

TEST_F(EgressManagerTest, SendsTheRequestAndReportsTheEgress) {
  config_.set_api_key("api-key");
  EgressManager* manager = MakeManager();
  ASSERT_TRUE(manager->GetEgressNodeForZarnIpSec(Params()).ok());
  // The single event is posted from inside the decode, so the getters below see the decoded
  // results.
  ASSERT_TRUE(events_.WaitFor(1));

  std::vector<HttpRequest> requests =
      fetcher_.RequestsTo(control_plane_.options().add_egress_url);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].has_json_body());
  // The config's API key reaches the request as a header.
  EXPECT_EQ(requests[0].headers().at("X-Vntr-Api-Key"), "api-key");

  std::vector<EgressEvent> events = events_.Settled();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].available);
  EXPECT_FALSE(events[0].is_rekey);
  EXPECT_TRUE(events[0].on_notification_looper);

  absl::StatusOr<AddEgressResponse> details =
      manager->GetEgressSessionDetails();
  ASSERT_TRUE(details.ok()) << details.status();
  EXPECT_EQ(details->zarn_dataplane_response()->uplink_spi(),
            control_plane_.egress_uplink_spi());
  EXPECT_EQ(manager->uplink_spi(), control_plane_.egress_uplink_spi());

  EgressDebugInfo debug_info;
  manager->GetDebugInfo(&debug_info);
  EXPECT_EQ(debug_info.state(), "kEgressSessionCreated");
  EXPECT_EQ(debug_info.status(), "OK");
  // One request and one answer give exactly one held latency.
  EXPECT_EQ(debug_info.latency_size(), 1);
}

TEST_F(EgressManagerTest, FailuresReachTheReceiverWithTheirStatus) {
  // The expected 412 status carries ZARN details marking a disallowed country on top of its
  // message.
  absl::Status disallowed = absl::FailedPreconditionError(
      "Disallowed country: AddEgressRequest failed with code 412: Content "
      "obfuscated");
  privacy::zarn::ZarnStatusDetails details;
  details.set_detailed_error_code(
      privacy::zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
  utils::SetZarnStatusDetails(&disallowed, details);
  // This response has a valid dataplane body but no status, so its code reads as 0.
  HttpResponse no_status;
  no_status.set_json_body(DataplaneAnswer(5).json_body());
  struct Case {
    const char* name;
    HttpResponse response;
    absl::Status status;
  };
  // Each case expects one unavailable event. Non-200 codes map to statuses that name only the
  // code, so the secret in the 503 body never appears. A 204 fails even with a valid dataplane
  // body, and a 200 fails when its body is empty or a member has the wrong type.
  const Case cases[] = {
      {"503", Answer(503, "{\"secret\":1}"),
       absl::UnavailableError(
           "AddEgressRequest failed with code 503: Content obfuscated")},
      {"403", Answer(403, ""),
       absl::PermissionDeniedError(
           "AddEgressRequest failed with code 403: Content obfuscated")},
      {"412", Answer(412, ""), disallowed},
      {"204 is no success", Answer(204, DataplaneAnswer(5).json_body()),
       absl::UnknownError("Unexpected HTTP status 204")},
      {"no HTTP status", no_status,
       absl::UnknownError(
           "AddEgressRequest failed with code 0: Content obfuscated")},
      {"200 without body", Answer(200, ""),
       absl::InvalidArgumentError(
           "No datapath found in the AddEgressResponse.")},
      {"200 with a bad member",
       Answer(200, R"({"zarn_dataplane":{"uplink_spi":"1"}})"),
       absl::InvalidArgumentError("uplink_spi value is incorrect type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh receiver and manager per case keep events and state from earlier cases out of the
    // checks.
    EgressEvents events(&notification_looper_);
    EgressManager manager(config_, &fetcher_);
    manager.RegisterNotificationHandler(&events, &notification_looper_);
    EgressManagerTestPeer::Deliver(&manager, false, c.response);

    std::vector<EgressEvent> posted = events.Settled();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0].available);
    EXPECT_EQ(posted[0].status, c.status);
    // Only 403 and the disallowed-country 412 count as permanent errors.
    EXPECT_EQ(utils::IsPermanentError(posted[0].status),
              c.status.code() == absl::StatusCode::kPermissionDenied ||
                  c.status == disallowed);

    EgressDebugInfo debug_info;
    manager.GetDebugInfo(&debug_info);
    EXPECT_EQ(debug_info.state(), "kEgressSessionError");
    EXPECT_EQ(debug_info.status(), c.status.ToString());
    EXPECT_EQ(manager.GetEgressSessionDetails().status(),
              absl::NotFoundError("No Egress response found"));
    // A failed answer stores no details and leaves the SPI unset.
    EXPECT_EQ(manager.uplink_spi(), EgressManager::kUnsetUplinkSpi);
    // The manager is stopped before the loop moves on, so its destructor logs no error.
    manager.Stop();
  }
}

TEST_F(EgressManagerTest, SavesTheUplinkSpiOfTheFirstAnswerOnly) {
  vt_testing::ScopedLogCapture logs;
  EgressManager* manager = MakeManager();
  // With SPI 0, the answer is stored and reported available, but the save fails and the SPI stays
  // unset.
  EgressManagerTestPeer::Deliver(manager, false, DataplaneAnswer(0));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Saving egress details failed with status "
                         "INVALID_ARGUMENT: ZARN dataplane response missing "
                         "uplink SPI."));
  EXPECT_EQ(manager->uplink_spi(), EgressManager::kUnsetUplinkSpi);

  // The next non-rekey answer saves its SPI 5. The rekey answer with SPI 7 replaces the held
  // details but not the saved SPI.
  EgressManagerTestPeer::Deliver(manager, false, DataplaneAnswer(5));
  EXPECT_EQ(manager->uplink_spi(), 5u);
  EgressManagerTestPeer::Deliver(manager, true, DataplaneAnswer(7));
  EXPECT_EQ(manager->uplink_spi(), 5u);
  EXPECT_EQ(manager->GetEgressSessionDetails()
                ->zarn_dataplane_response()
                ->uplink_spi(),
            7u);
  // There are two overwrites because the SPI-0 answer was already held when the 5 and 7 answers
  // arrived.
  EXPECT_EQ(fakes::CountLogLines(logs, "Overwriting AddEgressResponse"), 2);

  std::vector<EgressEvent> events = events_.Settled();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(events[i].available) << i;
  EXPECT_FALSE(events[0].is_rekey);
  EXPECT_FALSE(events[1].is_rekey);
  EXPECT_TRUE(events[2].is_rekey);
}

TEST_F(EgressManagerTest, IkeSavesNothing) {
  config_.set_datapath_protocol(TundraConfig::IKE);
  EgressManager* manager = MakeManager();
  // An IKE answer is decoded and reported like any other, but nothing is saved.
  EgressManagerTestPeer::Deliver(
      manager, false,
      Answer(200, R"({"ike":{"client_id":"aWQ=","server_address":"a"}})"));
  std::vector<EgressEvent> events = events_.Settled();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].available);
  EXPECT_FALSE(events[0].is_rekey);
  EXPECT_EQ(manager->uplink_spi(), EgressManager::kUnsetUplinkSpi);
}

TEST_F(EgressManagerTest, ALaterAnswerRecoversFromAnError) {
  EgressManager* manager = MakeManager();
  EgressManagerTestPeer::Deliver(manager, false, Answer(500, ""));
  EgressManagerTestPeer::Deliver(manager, true, DataplaneAnswer(9));
  EgressDebugInfo debug_info;
  manager->GetDebugInfo(&debug_info);
  // The successful rekey answer replaces both the error state and the failure status.
  EXPECT_EQ(debug_info.state(), "kEgressSessionCreated");
  EXPECT_EQ(debug_info.status(), "OK");
  std::vector<EgressEvent> events = events_.Settled();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].available);
  EXPECT_TRUE(events[1].available);
}

TEST_F(EgressManagerTest, AnAnswerAfterStopOnlyCountsItsLatency) {
  vt_testing::ScopedLogCapture logs;
  EgressManager* manager = MakeManager();
  // Holding replies keeps the answer inside the HTTP client while Stop runs.
  fetcher_.HoldReplies();
  ASSERT_TRUE(manager->GetEgressNodeForZarnIpSec(Params()).ok());
  ASSERT_TRUE(fetcher_.WaitForHeldCalls(1));
  manager->Stop();

  // An answer that was already queued on the manager's looper.
  EgressManagerTestPeer::Deliver(manager, false, DataplaneAnswer(5));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "EgressManager is already cancelled, don't update"));
  // The answer still in flight is dropped by the HTTP client.
  fetcher_.ReleaseReplies();
  ASSERT_TRUE(logs.WaitForLine(
      "Callback is cancelled for PostJson, dropping the response.", kWait));

  EgressDebugInfo debug_info;
  manager->GetDebugInfo(&debug_info);
  EXPECT_EQ(debug_info.state(), "kInitialized");
  // The latency still counts because the request set a start time and the decoder records it
  // before checking the stop flag; nothing else changes.
  EXPECT_EQ(debug_info.latency_size(), 1);
  EXPECT_EQ(manager->GetEgressSessionDetails().status(),
            absl::NotFoundError("No Egress response found"));
  EXPECT_TRUE(events_.Settled().empty());
}

TEST_F(EgressManagerTest, KeepsAtMostFiveLatencies) {
  vt_testing::ScopedLogCapture logs;
  EgressManager* manager = MakeManager();
  // Six real round trips, each awaited in turn, so their latencies are recorded one after another.
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(manager->GetEgressNodeForZarnIpSec(Params()).ok());
    ASSERT_TRUE(events_.WaitFor(i));
  }
  // Only the sixth answer finds five latencies already held, so the limit is logged exactly once.
  EXPECT_EQ(logs.Count("Max latency collection limit reached, not adding "
                       "latency:"),
            1);
  EgressDebugInfo debug_info;
  manager->GetDebugInfo(&debug_info);
  EXPECT_EQ(debug_info.latency_size(), 5);

  TundraTelemetry telemetry;
  manager->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.egress_latency_size(), 5);
  EgressDebugInfo after;
  manager->GetDebugInfo(&after);
  // CollectTelemetry moved the latencies out, so the debug info now has none.
  EXPECT_EQ(after.latency_size(), 0);
}

TEST_F(EgressManagerTest, WithoutAReceiverNothingIsPosted) {
  vt_testing::ScopedLogCapture logs;
  EgressManager* manager = MakeManager(/*register_events=*/false);
  EgressManagerTestPeer::Deliver(manager, false, DataplaneAnswer(5));
  EgressManagerTestPeer::Deliver(manager, false, Answer(503, ""));
  // One success and one failure each pass through SetState, which logs once per answer when no
  // receiver is registered.
  EXPECT_EQ(fakes::CountLogLines(
                logs, "Notification is null to notify state change event"),
            2);
  EXPECT_TRUE(events_.Settled().empty());
}

TEST_F(EgressManagerTest, NewManagerDebugInfo) {
  EgressManager* manager = MakeManager();
  EgressDebugInfo debug_info;
  manager->GetDebugInfo(&debug_info);
  // latest_status_ starts as a default OK status, so the debug info shows "OK" before any answer
  // arrives.
  EXPECT_EQ(debug_info.state(), "kInitialized");
  EXPECT_EQ(debug_info.status(), "OK");
  EXPECT_EQ(debug_info.latency_size(), 0);
  EXPECT_EQ(manager->GetEgressSessionDetails().status(),
            absl::NotFoundError("No Egress response found"));
}

TEST_F(EgressManagerTest, DestroyingWithoutStopIsLogged) {
  vt_testing::ScopedLogCapture logs;
  MakeManager();
  // Resetting without Stop makes the destructor log its error after joining the looper.
  manager_.reset();
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         " Please call stop before deleting EgressManager"));
}

}  // namespace
}  // namespace privacy::tundra
