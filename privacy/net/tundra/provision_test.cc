/*
 * Exercises Provision end to end against a fake control plane served through a scripted HTTP
 * fetcher. Each test builds a Provision with MakeProvision, drives Start, Rekey or Stop, and waits
 * with NextEvent for the outcome that ProvisionEvents records on the notification looper. The
 * recorded add-egress bodies, DNS lookups, debug info and telemetry are then checked against what
 * the fake egress saw, including whether both sides derived the same data-path keys. Table-driven
 * tests rebuild the fixture for each case through DestroyProvision, which stops before it
 * destroys. PauseAtLogLine holds a thread inside a logging call, so a test can act at an exact
 * point in a handler.
 */
#include "privacy/net/tundra/provision.h"

#include <google/protobuf/util/message_differencer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/control_plane/scripted_control_plane.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::google::protobuf::util::MessageDifferencer;
using ::nlohmann::json;
using ::privacy::tundra::fakes::FakeControlPlane;
using ::privacy::tundra::fakes::FakeControlPlaneOptions;
using ::privacy::tundra::fakes::FakeOAuth;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper bound for every wait in these tests, so an outcome that never arrives fails the test
// instead of hanging it.
constexpr absl::Duration kWait = absl::Seconds(30);
// Set on every configuration; PublicMetadataEndToEnd expects it back in the request's public
// metadata.
constexpr char kServiceType[] = "zarn_service";

// One outcome Provision posted to its session.
struct ProvisionEvent {
  bool provisioned = false;
  bool is_rekey = false;
  // Set only for a Provisioned outcome and std::nullopt for a failure.
  std::optional<AddEgressResponse> egress_response;
  absl::Status status;
  bool permanent = false;
  // Whether the receiver ran on the notification looper's thread, as reported by the event log's
  // OnLooper when the event was recorded.
  bool on_notification_looper = false;
};

class ProvisionEvents : public Provision::NotificationInterface,
                        public fakes::LooperEventLog<ProvisionEvent> {
 public:
  using LooperEventLog::LooperEventLog;

  void Provisioned(const AddEgressResponse& egress_response,
                   bool is_rekey) override {
    Record(
        {true, is_rekey, egress_response, absl::OkStatus(), false, OnLooper()});
  }
  // A failure never carries an egress response or a rekey flag; the status is moved into the
  // record.
  void ProvisioningFailure(absl::Status status, bool permanent) override {
    Record(
        {false, false, std::nullopt, std::move(status), permanent, OnLooper()});
  }
};

// Holds the first thread that logs a line starting with `prefix`, inside that
// logging call, until Release() (or the safety net): a test acts while the
// code under test stands exactly at that line. Other lines and threads pass.
// The sink is registered for the object's lifetime; destruction releases the
// held thread first.
class PauseAtLogLine : public absl::LogSink {
 public:
  // Registers with the process-wide sink list at construction, so every log line from any thread
  // passes through Send from then on.
  explicit PauseAtLogLine(std::string prefix) : prefix_(std::move(prefix)) {
    absl::AddLogSink(this);
  }
  ~PauseAtLogLine() override {
    // Releases before unregistering, so a thread still held in Send is let go instead of waiting
    // out kWait.
    Release();
    absl::RemoveLogSink(this);
  }

  void Send(const absl::LogEntry& entry) override {
    // The exchange lets exactly one matching line pause: the first caller sees false and is held,
    // and every later matching line sees true and returns at once.
    if (!absl::StartsWith(entry.text_message(), prefix_) ||
        held_.exchange(true)) {
      return;
    }
    // Signals before waiting, so WaitUntilReached returns while the logging thread is still inside
    // this call.
    reached_.Notify();
    // Bounded, so that a test which waits on the held thread before it
    // releases it fails instead of hanging.
    release_.WaitForNotificationWithTimeout(kWait);
  }

  // Blocks until a thread is held; false after the safety net.
  bool WaitUntilReached() {
    return reached_.WaitForNotificationWithTimeout(kWait);
  }
  // Lets the held thread (and any later one) go on. Called by one thread.
  void Release() {
    // Checked first because Notify may be called only once, and the destructor calls Release again
    // after a test may already have released.
    if (!release_.HasBeenNotified()) release_.Notify();
  }

 private:
  const std::string prefix_;
  // Set by the first matching line and never reset, so one object pauses at most once.
  std::atomic<bool> held_{false};
  absl::Notification reached_;
  absl::Notification release_;
};

class ProvisionTest : public ::testing::Test {
 protected:
  ProvisionTest() { config_.set_service_type(kServiceType); }

  // Stops and destroys any Provision still alive, so its looper is joined while the fixture
  // members it uses still exist.
  void TearDown() override { DestroyProvision(); }

  // Does nothing once provision_ is null, so the table-driven tests call it before every case.
  void DestroyProvision() {
    if (provision_ == nullptr) return;
    // Stop comes before reset because the destructor expects Stop to have been called first.
    provision_->Stop();
    provision_.reset();
  }

  // Serves the fake control plane and makes Provision with `auth`, or a plain
  // authentication when none is given.
  Provision* MakeProvision(FakeControlPlaneOptions options = {},
                           std::unique_ptr<Auth> auth = nullptr) {
    // A fresh control plane on each call, so its recorded requests, tokens and keys belong only to
    // this Provision.
    control_plane_ = std::make_unique<FakeControlPlane>(std::move(options));
    // Applied before Auth, EgressManager and Provision receive config_, so every copy they take
    // carries the control plane's settings.
    control_plane_->ApplyTo(&config_);
    fakes::ServeOnScriptedFetcher(control_plane_.get(), &fetcher_);
    // A test can pass its own Auth subclass instead, as TwoUnblindedTokensAreRefused does.
    if (auth == nullptr) {
      auth = std::make_unique<Auth>(config_, &fetcher_, &oauth_);
    }
    // One fetcher serves Auth, EgressManager and Provision, so every HTTP request and DNS lookup
    // lands in a single record.
    provision_ = std::make_unique<Provision>(
        config_, std::move(auth),
        std::make_unique<EgressManager>(config_, &fetcher_), &fetcher_,
        &events_, &notification_looper_);
    return provision_.get();
  }

  // Waits for the next outcome and checks it came alone.
  ProvisionEvent NextEvent() {
    // The running count makes each call expect exactly one more outcome than the previous call:
    // the third call waits for three events and fails if a fourth has already arrived.
    const int count = ++expected_events_;
    EXPECT_TRUE(events_.WaitFor(count));
    std::vector<ProvisionEvent> events = events_.events();
    EXPECT_EQ(static_cast<int>(events.size()), count);
    // Falls back to a default, unprovisioned event when nothing arrived, so the caller's checks
    // fail instead of reading past an empty vector.
    return events.empty() ? ProvisionEvent() : events.back();
  }

  // The JSON bodies of the add-egress requests this control plane received; tests treat index 0 as
  // the first request.
  std::vector<json> AddEgressBodies() {
    return control_plane_->add_egress_requests();
  }

  // The client's keys equal what the egress derived on its side.
  void ExpectKeysAgreeWithTheEgress() {
    absl::StatusOr<TransformParams> client = provision_->GetTransformParams();
    ASSERT_TRUE(client.ok()) << client.status();
    std::optional<TransformParams> egress =
        control_plane_->client_transform_params();
    ASSERT_TRUE(egress.has_value());
    // Full message equality, so any data-path key or parameter on which the two derivations differ
    // fails the test.
    EXPECT_TRUE(MessageDifferencer::Equals(*client, *egress))
        << client->DebugString() << "\nvs\n"
        << egress->DebugString();
    // The sizes keep the test from passing when both sides agree on empty keys.
    EXPECT_EQ(client->ipsec().uplink_key().size(), 32u);
    EXPECT_EQ(client->ipsec().uplink_salt().size(), 4u);
  }

  TundraConfig config_;
  ScriptedHttpFetcher fetcher_;
  FakeOAuth oauth_;
  std::unique_ptr<FakeControlPlane> control_plane_;
  // The receiver outlives the looper, which runs (and destroys) whatever is
  // still queued for it when it is joined.
  ProvisionEvents events_{&notification_looper_};
  utils::LooperThread notification_looper_{"Provision Notification Thread"};
  int expected_events_ = 0;
  // Last member, so it is destroyed before the notification looper and the receiver it posts to;
  // TearDown has normally stopped and reset it already.
  std::unique_ptr<Provision> provision_;
};

// A first provisioning: the controller is unknown before Start, then the outcome, keys, request
// body, debug info, telemetry and signature all reflect one authentication and one add-egress
// exchange.
TEST_F(ProvisionTest, ProvisionsWithKeysThatAgreeWithTheEgress) {
  Provision* provision = MakeProvision();
  // Until a request has resolved the controller, the getter reports a failed precondition instead
  // of an empty string.
  EXPECT_EQ(provision->GetControlPlaneSockaddr().status(),
            absl::FailedPreconditionError("Control plane sockaddr not set"));
  provision->Start();
  ProvisionEvent outcome = NextEvent();
  ASSERT_TRUE(outcome.provisioned) << outcome.status;
  EXPECT_FALSE(outcome.is_rekey);
  EXPECT_TRUE(outcome.on_notification_looper);
  ASSERT_TRUE(outcome.egress_response.has_value());
  EXPECT_EQ(outcome.egress_response->zarn_dataplane_response()->uplink_spi(),
            control_plane_->egress_uplink_spi());

  ExpectKeysAgreeWithTheEgress();
  EXPECT_EQ(control_plane_->verified_tokens(), 1);
  // Exactly one lookup, for the controller name carried by the fake authentication answer.
  EXPECT_THAT(fetcher_.dns_lookups(), ElementsAre("forvik.zarn.test"));
  // The resolved IPv4 address joined to port 1849, the same text that goes into the request body
  // below.
  EXPECT_EQ(provision->GetControlPlaneSockaddr().value_or(""),
            "192.0.2.1:1849");
  EXPECT_EQ(provision->GetApnType(), "zarn");

  std::vector<json> bodies = AddEgressBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_THAT(bodies[0]["unblinded_token"].get<std::string>(),
              testing::StartsWith("blind:"));
  EXPECT_EQ(bodies[0]["region_token_and_signature"],
            "region-token-and-signature");
  const json& zarn = bodies[0]["zarn"];
  EXPECT_EQ(zarn["control_plane_sock_addr"], "192.0.2.1:1849");
  EXPECT_EQ(zarn["dataplane_protocol"], "IPSEC");
  EXPECT_EQ(zarn["suite"], "AES256_GCM");
  EXPECT_EQ(zarn["apn_type"], "zarn");
  // A first request carries no rekey members, and dynamic MTU stays out because this configuration
  // does not enable it.
  EXPECT_FALSE(zarn.contains("rekey_signature"));
  EXPECT_FALSE(zarn.contains("previous_uplink_spi"));
  EXPECT_FALSE(zarn.contains("dynamic_mtu_enabled"));

  TundraDebugInfo debug_info;
  provision->GetDebugInfo(&debug_info);
  EXPECT_EQ(debug_info.auth().state(), "Authenticated");
  EXPECT_EQ(debug_info.egress().state(), "kEgressSessionCreated");
  TundraTelemetry telemetry;
  // Telemetry collected through Provision includes latencies from both the authentication and the
  // egress manager.
  provision->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.egress_latency_size(), 1);
  EXPECT_EQ(telemetry.auth_latency_size(), 2);

  // Signing succeeds only after provisioning has installed key material; the length is the one the
  // test expects for it.
  absl::StatusOr<std::string> signature = provision->GenerateSignature("data");
  ASSERT_TRUE(signature.ok()) << signature.status();
  EXPECT_EQ(signature->size(), 69u);
}

// Two rekeys in a row, each signed by the key material it replaces, keep the uplink SPI and reuse
// the resolved controller without a new lookup.
TEST_F(ProvisionTest, RekeySignsTheNewKeyAndReusesTheController) {
  Provision* provision = MakeProvision();
  provision->Start();
  ASSERT_TRUE(NextEvent().provisioned);
  const uint32_t uplink_spi = control_plane_->egress_uplink_spi();
  const TransformParams first = *provision->GetTransformParams();

  for (int rekey = 1; rekey <= 2; ++rekey) {
    SCOPED_TRACE(rekey);
    provision->Rekey();
    ProvisionEvent outcome = NextEvent();
    ASSERT_TRUE(outcome.provisioned) << outcome.status;
    EXPECT_TRUE(outcome.is_rekey);
    // The egress keeps the uplink SPI across rekeys.
    EXPECT_EQ(outcome.egress_response->zarn_dataplane_response()->uplink_spi(),
              uplink_spi);
    ExpectKeysAgreeWithTheEgress();
  }
  // After two rekeys the data-path keys no longer equal those of the first provisioning.
  EXPECT_FALSE(
      MessageDifferencer::Equals(*provision->GetTransformParams(), first));

  // The fake egress refuses a rekey whose signature does not verify under the
  // previous verification key, or whose previous SPI is another.
  std::vector<json> bodies = AddEgressBodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Bodies 1 and 2 are the two rekeys; body 0 is the first request checked earlier.
  for (int i = 1; i <= 2; ++i) {
    const json& zarn = bodies[i]["zarn"];
    std::string signature;
    ASSERT_TRUE(absl::Base64Unescape(zarn["rekey_signature"].get<std::string>(),
                                     &signature));
    EXPECT_EQ(signature.size(), 69u);
    EXPECT_EQ(signature[0], '\x01');
    // The previous SPI is the uplink SPI the egress assigned at the first provisioning, unchanged
    // across both rekeys.
    EXPECT_EQ(zarn["previous_uplink_spi"], uplink_spi);
    EXPECT_EQ(zarn["control_plane_sock_addr"], "192.0.2.1:1849");
  }
  // Every rekey authenticates again with a fresh token, but looks nothing up.
  EXPECT_EQ(control_plane_->verified_tokens(), 3);
  EXPECT_NE(bodies[1]["unblinded_token"], bodies[0]["unblinded_token"]);
  EXPECT_THAT(fetcher_.dns_lookups(), ElementsAre("forvik.zarn.test"));
}

// With the DEFAULT data path, Rekey still authenticates again but sends an unmarked first request,
// so the controller is resolved a second time and the outcome reports is_rekey false.
TEST_F(ProvisionTest, WithoutARekeyableDatapathARekeyIsAFirstRequest) {
  config_.set_datapath_protocol(TundraConfig::DEFAULT);
  Provision* provision = MakeProvision();
  provision->Start();
  ASSERT_TRUE(NextEvent().provisioned);
  provision->Rekey();
  ProvisionEvent outcome = NextEvent();
  ASSERT_TRUE(outcome.provisioned) << outcome.status;
  EXPECT_FALSE(outcome.is_rekey);
  EXPECT_THAT(fetcher_.dns_lookups(),
              ElementsAre("forvik.zarn.test", "forvik.zarn.test"));
  std::vector<json> bodies = AddEgressBodies();
  ASSERT_EQ(bodies.size(), 2u);
  // DEFAULT reaches the body as the unspecified protocol name.
  EXPECT_EQ(bodies[1]["zarn"]["dataplane_protocol"],
            "UNSPECIFIED_DATAPLANE_PROTOCOL");
  EXPECT_FALSE(bodies[1]["zarn"].contains("rekey_signature"));
  EXPECT_FALSE(bodies[1]["zarn"].contains("previous_uplink_spi"));
}

// Public metadata, dynamic MTU and a 128-bit key length all reach the add-egress body.
TEST_F(ProvisionTest, PublicMetadataEndToEnd) {
  config_.set_public_metadata_enabled(true);
  config_.set_dynamic_mtu_enabled(true);
  config_.set_cipher_suite_key_length(128);
  Provision* provision = MakeProvision();
  provision->Start();
  ProvisionEvent outcome = NextEvent();
  ASSERT_TRUE(outcome.provisioned) << outcome.status;
  EXPECT_EQ(control_plane_->verified_tokens(), 1);

  std::vector<json> bodies = AddEgressBodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body["signing_key_version"], 1);
  EXPECT_EQ(body["public_metadata"]["service_type"], kServiceType);
  EXPECT_EQ(body["public_metadata"]["exit_location"]["country"], "US");
  EXPECT_EQ(body["public_metadata"]["exit_location"]["city_geo_id"], "");
  EXPECT_EQ(body["public_metadata"]["expiration"]["seconds"], 1900000800);
  EXPECT_EQ(body["public_metadata"]["expiration"]["nanos"], 0);
  EXPECT_EQ(body["public_metadata"]["debug_mode"], 0);
  std::string mask;
  ASSERT_TRUE(
      absl::Base64Unescape(body["message_mask"].get<std::string>(), &mask));
  // A 32-byte message mask goes along with the public metadata.
  EXPECT_EQ(mask.size(), 32u);
  // A key length of 128 selects AES128_GCM, where the default configuration's body names
  // AES256_GCM.
  EXPECT_EQ(body["zarn"]["suite"], "AES128_GCM");
  EXPECT_EQ(body["zarn"]["dynamic_mtu_enabled"], true);
  // The data-path keys do not depend on the suite the request names.
  ExpectKeysAgreeWithTheEgress();
}

// With blind signing off, the token members are still sent, as empty strings, and provisioning
// succeeds.
TEST_F(ProvisionTest, WithoutBlindSigningNoTokenGoesAlong) {
  config_.set_enable_blind_signing(false);
  MakeProvision()->Start();
  ProvisionEvent outcome = NextEvent();
  ASSERT_TRUE(outcome.provisioned) << outcome.status;
  std::vector<json> bodies = AddEgressBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["unblinded_token"], "");
  EXPECT_EQ(bodies[0]["unblinded_token_signature"], "");
  ExpectKeysAgreeWithTheEgress();
}

// Controller-name precedence: a non-empty hostname override, then the name in the authentication
// answer, then the configured address whenever it is set, then kDefaultForvikAddress.
TEST_F(ProvisionTest, ChoosesTheControllerToLookUp) {
  struct Case {
    const char* name;
    std::function<void(TundraConfig*, FakeControlPlaneOptions*)> setup;
    std::string looked_up;
  };
  const Case cases[] = {
      {"the override wins",
       [](TundraConfig* config, FakeControlPlaneOptions*) {
         config->set_forvik_hostname_override("override.test");
         config->set_forvik_controller_address("address.test");
       },
       "override.test"},
      {"an empty override gives way to the answer",
       [](TundraConfig* config, FakeControlPlaneOptions*) {
         config->set_forvik_hostname_override("");
       },
       "forvik.zarn.test"},
      {"then the configured address, even empty",
       [](TundraConfig* config, FakeControlPlaneOptions* options) {
         // With the answer's name cleared and the address set to an empty string, the empty string
         // itself is looked up: being set, not being non-empty, decides.
         options->forvik_controller_hostname = "";
         config->set_forvik_controller_address("");
       },
       ""},
      {"then the built-in address",
       [](TundraConfig*, FakeControlPlaneOptions* options) {
         options->forvik_controller_hostname = "";
       },
       kDefaultForvikAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyProvision();
    // Each case starts from a fresh configuration, since the setups write into config_.
    config_ = TundraConfig();
    config_.set_service_type(kServiceType);
    FakeControlPlaneOptions options;
    c.setup(&config_, &options);
    MakeProvision(options);
    // Answers for whichever name the case expects, so the same address check below holds in every
    // case.
    fetcher_.SetDnsAnswer(c.looked_up, "192.0.2.44");
    // Counted after MakeProvision, so only the lookups made by this Start are compared.
    const size_t lookups_before = fetcher_.dns_lookups().size();
    provision_->Start();
    ProvisionEvent outcome = NextEvent();
    ASSERT_TRUE(outcome.provisioned) << outcome.status;
    std::vector<std::string> lookups = fetcher_.dns_lookups();
    ASSERT_EQ(lookups.size(), lookups_before + 1);
    EXPECT_EQ(lookups.back(), c.looked_up);
    EXPECT_EQ(provision_->GetControlPlaneSockaddr().value_or(""),
              "192.0.2.44:1849");
  }
}

// An IPv6 answer is bracketed before the port, both in the getter and in the request body.
TEST_F(ProvisionTest, AnIpv6ControllerIsBracketed) {
  Provision* provision = MakeProvision();
  fetcher_.SetDnsAnswer("forvik.zarn.test", "2001:db8::1");
  provision->Start();
  ASSERT_TRUE(NextEvent().provisioned);
  EXPECT_EQ(provision->GetControlPlaneSockaddr().value_or(""),
            "[2001:db8::1]:1849");
  EXPECT_EQ(AddEgressBodies()[0]["zarn"]["control_plane_sock_addr"],
            "[2001:db8::1]:1849");
}

// A failure anywhere on the road, scripted on the fake control plane.
struct FailureCase {
  const char* name;
  // May be null; the loop skips it.
  std::function<void(TundraConfig*, FakeControlPlaneOptions*)> setup;
  std::function<void(ScriptedHttpFetcher*, FakeControlPlane*)> script;
  absl::Status status;
  // Whether the session should hear that retrying cannot help.
  bool permanent;
  // Empty when the case checks no error log line.
  std::string log_line;
};

// An add-egress answer with the data-plane members given.
HttpResponse AddEgressAnswer(const std::string& dataplane) {
  // The data-plane object always starts with uplink_spi 5, so the caller's members must begin with
  // a comma: ",\"server_nonce\":\"...\"" yields
  // {"zarn_dataplane":{"uplink_spi":5,"server_nonce":"..."}}.
  return ScriptedHttpFetcher::JsonResponse(
      200,
      absl::StrCat(R"({"zarn_dataplane":{"uplink_spi":5)", dataplane, "}}"));
}

// Each case breaks one step (DNS, address parsing, authentication, egress, key material, blind
// signatures) and expects exactly one failure outcome on the notification looper, with the given
// status and permanence.
TEST_F(ProvisionTest, FailuresReachTheSession) {
  // A well-formed 32-byte public value and 16-byte nonce, so each key-material case lacks only the
  // member it leaves out.
  const std::string public_value = absl::Base64Escape(std::string(32, 'p'));
  const std::string nonce = absl::Base64Escape(std::string(16, 'n'));
  const FailureCase cases[] = {
      {"no name for the controller", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetDnsAnswer("forvik.zarn.test",
                               absl::NotFoundError("no such host"));
       },
       absl::NotFoundError("no such host"), false, ""},
      {"a name that is no address", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetDnsAnswer("forvik.zarn.test", "not-an-address");
       },
       utils::IPRange::Parse("not-an-address").status(), false, ""},
      {"authentication refused", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         // A 403 on the public-key fetch is the only case in this table expected to be permanent.
         fetcher->SetResponse("https://ulmet.zarn.test/publickey",
                              ScriptedHttpFetcher::ErrorResponse(403));
       },
       absl::PermissionDeniedError("Forbidden"), true,
       "Authentication failed: PERMISSION_DENIED: Forbidden"},
      {"authentication unavailable", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetResponse("https://ulmet.zarn.test/auth",
                              ScriptedHttpFetcher::ErrorResponse(503));
       },
       absl::UnavailableError("Service Unavailable"), false, ""},
      {"egress unavailable", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetResponse("https://halvane.zarn.test/addegress",
                              ScriptedHttpFetcher::ErrorResponse(503));
       },
       absl::UnavailableError(
           "AddEgressRequest failed with code 503: Content obfuscated"),
       false,
       "Egress unavailable with status: UNAVAILABLE: AddEgressRequest failed "
       "with code 503: Content obfuscated"},
      {"egress without server nonce", nullptr,
       [public_value](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://halvane.zarn.test/addegress",
             AddEgressAnswer(absl::StrCat(R"(,"egress_point_public_value":")",
                                          public_value, "\"")));
       },
       absl::InvalidArgumentError("missing server_nonce"), false,
       "Error setting remote key material INVALID_ARGUMENT: missing "
       "server_nonce"},
      {"egress without public value", nullptr,
       [nonce](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetResponse("https://halvane.zarn.test/addegress",
                              AddEgressAnswer(absl::StrCat(
                                  R"(,"server_nonce":")", nonce, "\"")));
       },
       absl::InvalidArgumentError("missing egress_point_public_value"), false,
       ""},
      {"egress public value of 31 bytes", nullptr,
       [nonce](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://halvane.zarn.test/addegress",
             AddEgressAnswer(
                 absl::StrCat(R"(,"server_nonce":")", nonce,
                              R"(","egress_point_public_value":")",
                              absl::Base64Escape(std::string(31, 'p')), "\"")));
       },
       absl::FailedPreconditionError(
           "PublicValue length should be 32 bytes, received 31"),
       false, ""},
      {"no blind signature", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         // An authentication answer that names the controller but carries no blind signatures at
         // all.
         fetcher->SetResponse(
             "https://ulmet.zarn.test/auth",
             ScriptedHttpFetcher::JsonResponse(
                 200, R"({"forvik_controller_hostname":"forvik.zarn.test"})"));
       },
       absl::FailedPreconditionError("No blind token signatures found"), false,
       "No blind token signatures found"},
      {"a blind signature that does not unblind", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeControlPlane*) {
         // One signature of 256 arbitrary bytes: present, but it cannot be unblinded into a token.
         fetcher->SetResponse(
             "https://ulmet.zarn.test/auth",
             ScriptedHttpFetcher::JsonResponse(
                 200, absl::StrCat(R"({"blinded_token_signature":[")",
                                   absl::Base64Escape(std::string(256, 's')),
                                   R"("],"forvik_controller_hostname":)",
                                   R"("forvik.zarn.test"})")));
       },
       absl::FailedPreconditionError("No unblinded token signatures found"),
       false, "No unblinded token signatures found"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyProvision();
    config_ = TundraConfig();
    config_.set_service_type(kServiceType);
    FakeControlPlaneOptions options;
    if (c.setup) c.setup(&config_, &options);
    // Captures log lines for this case only, from before the Provision exists.
    vt_testing::ScopedLogCapture logs;
    MakeProvision(options);
    c.script(&fetcher_, control_plane_.get());
    provision_->Start();
    ProvisionEvent outcome = NextEvent();
    EXPECT_FALSE(outcome.provisioned);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.permanent, c.permanent);
    EXPECT_TRUE(outcome.on_notification_looper);
    // Cases with no expected log line skip the check.
    if (!c.log_line.empty()) {
      EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError, c.log_line))
          << c.log_line;
    }
  }
}

// A 412 from the authentication endpoint ends as a permanent failed precondition.
TEST_F(ProvisionTest, ADisallowedCountryIsPermanent) {
  Provision* provision = MakeProvision();
  fetcher_.SetResponse("https://ulmet.zarn.test/auth",
                       ScriptedHttpFetcher::ErrorResponse(412));
  provision->Start();
  ProvisionEvent outcome = NextEvent();
  EXPECT_EQ(outcome.status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(outcome.permanent);
}

// An authentication whose unblinding yields one token too many.
class TwoTokenAuth : public Auth {
 public:
  using Auth::Auth;

 protected:
  // Duplicates the first token of a successful unblinding, so a valid answer yields two tokens
  // where Provision expects one.
  absl::StatusOr<UnblindedTokens> UnblindATToken() override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    absl::StatusOr<UnblindedTokens> tokens = Auth::UnblindATToken();
    // An error or an empty result passes through unchanged.
    if (tokens.ok() && !tokens->empty()) tokens->push_back(tokens->front());
    return tokens;
  }
};

TEST_F(ProvisionTest, TwoUnblindedTokensAreRefused) {
  config_.set_public_metadata_enabled(true);
  // The auth argument is built before MakeProvision runs, so config_ needs the control plane's
  // settings already; a separate FakeControlPlane applies them ahead of time.
  FakeControlPlane urls;
  urls.ApplyTo(&config_);
  vt_testing::ScopedLogCapture logs;
  MakeProvision({}, std::make_unique<TwoTokenAuth>(config_, &fetcher_, &oauth_))
      ->Start();
  ProvisionEvent outcome = NextEvent();
  // The session's status has no trailing period, while the logged line below has one.
  EXPECT_EQ(outcome.status, absl::FailedPreconditionError(
                                "Incorrect number of signed tokens found"));
  EXPECT_FALSE(outcome.permanent);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Incorrect number of signed tokens found."));
}

// Before Start there is no key material: the getters fail or return empty, and Rekey reports a
// non-permanent failure without sending any request.
TEST_F(ProvisionTest, NothingWorksWithoutKeyMaterial) {
  Provision* provision = MakeProvision();
  EXPECT_EQ(provision->GetTransformParams().status(),
            absl::FailedPreconditionError("key_material_ is missing"));
  EXPECT_EQ(provision->GenerateSignature("x").status(),
            absl::FailedPreconditionError("key_material_ is missing"));
  EXPECT_EQ(provision->GetApnType(), "");
  provision->Rekey();
  ProvisionEvent outcome = NextEvent();
  EXPECT_EQ(outcome.status,
            absl::FailedPreconditionError("key_material_ is missing"));
  EXPECT_FALSE(outcome.permanent);
  EXPECT_TRUE(fetcher_.requests().empty());
}

// Stops while the first reply is held: the reply released afterwards is dropped by the cancelled
// callback, and nothing reaches the session.
TEST_F(ProvisionTest, StopBeforeTheAnswersGivesNoOutcome) {
  vt_testing::ScopedLogCapture logs;
  Provision* provision = MakeProvision();
  fetcher_.HoldReplies();
  provision->Start();
  // Ensures Start has issued its first call before the stop.
  ASSERT_TRUE(fetcher_.WaitForHeldCalls(1));
  provision->Stop();
  fetcher_.ReleaseReplies();
  // Waiting for the drop log makes sure the released reply has been handled before the Provision
  // is destroyed.
  ASSERT_TRUE(logs.WaitForLine(
      "Callback is cancelled for PostJson, dropping the response.", kWait));
  provision_.reset();
  EXPECT_TRUE(events_.Settled().empty());
}

// Calls the handlers directly after Stop, as the looper would run notifications queued earlier;
// none of them looks anything up, sends or reports.
TEST_F(ProvisionTest, AStoppedProvisionIgnoresQueuedNotifications) {
  Provision* provision = MakeProvision();
  provision->Start();
  ASSERT_TRUE(NextEvent().provisioned);
  provision->Stop();
  // As if these had been queued on the Provision looper before the stop.
  provision->AuthSuccessful(false);
  provision->AuthFailure(absl::PermissionDeniedError("late"));
  provision->EgressAvailable(false);
  provision->EgressUnavailable(absl::UnavailableError("late"));
  provision_.reset();
  EXPECT_THAT(fetcher_.dns_lookups(), ElementsAre("forvik.zarn.test"));
  EXPECT_EQ(AddEgressBodies().size(), 1u);
  // Only the first provisioning's outcome remains.
  EXPECT_EQ(events_.Settled().size(), 1u);
}

TEST_F(ProvisionTest, AStopWhileAnAuthenticationOutcomeRunsEndsItToo) {
  Provision* provision = MakeProvision();
  {
    // The outcome's handler has looked at the stop flag and logs this line
    // before it takes the mutex; the stop comes right there.
    PauseAtLogLine pause(
        "Authentication successful, fetching egress node details.");
    // Start runs the authentication, and its success handler stops at the paused log line.
    provision->Start();
    ASSERT_TRUE(pause.WaitUntilReached());
    // Stop returns while the handler is still held; leaving the block releases it, and the handler
    // must then find the stop once it holds the mutex.
    provision->Stop();
  }
  // Joins the Provision looper, so the handler has finished.
  DestroyProvision();
  // Nothing after the authentication happened: no lookup, no add-egress request and no outcome.
  EXPECT_THAT(fetcher_.dns_lookups(), IsEmpty());
  EXPECT_THAT(AddEgressBodies(), IsEmpty());
  EXPECT_THAT(events_.Settled(), IsEmpty());
}

// Each null collaborator is a fatal error whose message names the parameter.
TEST(ProvisionDeathTest, RefusesMissingCollaborators) {
  TundraConfig config;
  fakes::ScriptedHttpFetcher fetcher;
  fakes::FakeOAuth oauth;
  utils::LooperThread looper("Provision Notification Thread");
  ProvisionEvents events(&looper);
  EXPECT_DEATH(Provision(config, nullptr,
                         std::make_unique<EgressManager>(config, &fetcher),
                         &fetcher, &events, &looper),
               "auth");
  EXPECT_DEATH(
      Provision(config, std::make_unique<Auth>(config, &fetcher, &oauth),
                nullptr, &fetcher, &events, &looper),
      "egress_manager");
  EXPECT_DEATH(
      Provision(config, std::make_unique<Auth>(config, &fetcher, &oauth),
                std::make_unique<EgressManager>(config, &fetcher), &fetcher,
                nullptr, &looper),
      "notification");
  EXPECT_DEATH(
      Provision(config, std::make_unique<Auth>(config, &fetcher, &oauth),
                std::make_unique<EgressManager>(config, &fetcher), &fetcher,
                &events, nullptr),
      "notification_thread");
  EXPECT_DEATH(
      Provision(config, std::make_unique<Auth>(config, &fetcher, &oauth),
                std::make_unique<EgressManager>(config, &fetcher), nullptr,
                &events, &looper),
      "http_fetcher");
}

}  // namespace
}  // namespace privacy::tundra
