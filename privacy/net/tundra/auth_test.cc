/*
 * Runs whole authentications of Auth against a fake control plane served through a scripted HTTP
 * fetcher and a fake OAuth token source. Each run calls Start, waits for the single notification
 * posted on the notification looper, and then checks the requests sent (URLs, headers, JSON or
 * binary bodies), the kept answers, the state, the debug info and the telemetry. Failure tables
 * rebuild the config, fake and Auth for every case, break one step, and check the status, the
 * error log line and the return to kUnauthenticated. Other tests stop Auth mid-flight, count
 * capped latencies, or check teardown.
 */
#include "privacy/net/tundra/auth.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/key_services.pb.h"
#include "privacy/net/tundra/fingerprint.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "privacy/net/tundra/utils/status.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/control_plane/scripted_control_plane.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::FakeControlPlane;
using ::privacy::tundra::fakes::FakeControlPlaneOptions;
using ::privacy::tundra::fakes::FakeOAuth;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::testing::HasSubstr;

// Upper bound on waiting for the log line of a reply dropped after Stop.
constexpr absl::Duration kWait = absl::Seconds(30);
constexpr char kServiceType[] = "zarn_service";

// One outcome the authentication posted.
struct AuthEvent {
  bool successful = false;
  bool is_rekey = false;
  absl::Status status;
  // True when the callback ran on the looper given at registration, not on the fetcher's or
  // caller's thread.
  bool on_notification_looper = false;
};

// Receives Auth's callbacks and records each one with its thread check, so tests can wait for a
// count of settled events.
class AuthEvents : public Auth::NotificationInterface,
                   public fakes::LooperEventLog<AuthEvent> {
 public:
  using LooperEventLog::LooperEventLog;

  void AuthSuccessful(bool is_rekey) override {
    Record({true, is_rekey, absl::OkStatus(), OnLooper()});
  }
  void AuthFailure(const absl::Status& status) override {
    // A failure always records is_rekey as false, whatever flag Start was given.
    Record({false, false, status, OnLooper()});
  }
};

class AuthTest : public ::testing::Test {
 protected:
  // Debug mode starts disallowed, so an answer carrying a debug mode is refused unless a case
  // turns it on.
  AuthTest() {
    config_.set_service_type(kServiceType);
    config_.set_debug_mode_allowed(false);
  }

  // Stops Auth before freeing it, since destroying a running Auth logs an error. Failure tables
  // also call this between cases to drop the previous Auth.
  void TearDown() override {
    if (auth_ != nullptr) {
      auth_->Stop();
      auth_.reset();
    }
  }

  // Starts serving the fake control plane and makes the authentication.
  Auth* MakeAuth(FakeControlPlaneOptions options = {}) {
    // ApplyTo writes the fake's URLs and settings into config_, so it must run before Auth is
    // built from config_.
    control_plane_ = std::make_unique<FakeControlPlane>(std::move(options));
    control_plane_->ApplyTo(&config_);
    fakes::ServeOnScriptedFetcher(control_plane_.get(), &fetcher_);
    auth_ = std::make_unique<Auth>(config_, &fetcher_, &oauth_);
    auth_->RegisterNotificationHandler(&events_, &notification_looper_);
    return auth_.get();
  }

  // Runs one authentication to its single outcome.
  AuthEvent Authenticate(bool is_rekey = false) {
    // Counts the events already settled so the wait is for exactly one more. The size check
    // afterwards catches an extra notification that has already arrived.
    const int before = static_cast<int>(events_.Settled().size());
    auth_->Start(is_rekey);
    EXPECT_TRUE(events_.WaitFor(before + 1));
    std::vector<AuthEvent> events = events_.Settled();
    EXPECT_EQ(static_cast<int>(events.size()), before + 1)
        << "exactly one notification per authentication";
    return events.back();
  }

  TundraConfig config_;
  ScriptedHttpFetcher fetcher_;
  FakeOAuth oauth_;
  std::unique_ptr<FakeControlPlane> control_plane_;
  // The receiver outlives the looper, which runs (and destroys) whatever is
  // still queued for it when it is joined.
  AuthEvents events_{&notification_looper_};
  utils::LooperThread notification_looper_{"Provision Looper"};
  // Declared last so it is destroyed first, before the looper and the receiver it posts to.
  std::unique_ptr<Auth> auth_;
};

// With blind signing on by default, the public key is fetched first, and one blinded token then
// goes out in the JSON auth-and-sign body.
TEST_F(AuthTest, BlindSigningWithoutPublicMetadata) {
  Auth* auth = MakeAuth();
  EXPECT_EQ(auth->GetState(), Auth::kUnauthenticated);
  AuthEvent outcome = Authenticate();
  ASSERT_TRUE(outcome.successful) << outcome.status;
  EXPECT_FALSE(outcome.is_rekey);
  EXPECT_TRUE(outcome.on_notification_looper);
  EXPECT_EQ(auth->GetState(), Auth::kAuthenticated);

  std::vector<HttpRequest> requests = fetcher_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url(), config_.ulmet_public_signing_key_url());
  EXPECT_EQ(requests[0].json_body(), R"({"get_public_key":true})");
  EXPECT_EQ(requests[1].url(), config_.ulmet_url());
  absl::StatusOr<nlohmann::json> body =
      utils::StringToJson(requests[1].json_body());
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["oauth_token"], FakeOAuth::kDefaultToken);
  EXPECT_EQ((*body)["service_type"], kServiceType);
  EXPECT_EQ((*body)["blinded_token"].size(), 1u);
  EXPECT_TRUE(body->contains("public_key_hash"));
  // With the token carried in the body, the auth-and-sign request has no headers at all.
  EXPECT_TRUE(requests[1].headers().empty());

  // The blind signature is kept; unblinding it gives a signature of the
  // token that verifies.
  const AuthAndSignResponse answer = auth->auth_response();
  ASSERT_EQ(answer.blinded_token_signatures().size(), 1u);
  EXPECT_EQ(answer.forvik_controller_hostname(), "forvik.zarn.test");
  EXPECT_EQ(answer.apn_type(), "zarn");
  // The kept signature is standard Base64, so it is unescaped before unblinding.
  std::string blind_signature;
  ASSERT_TRUE(absl::Base64Unescape(answer.blinded_token_signatures()[0],
                                   &blind_signature));
  EXPECT_TRUE(auth->GetHalvaneUnblindedToken(blind_signature).has_value());
  EXPECT_THAT(auth->GetOriginalMessage(), testing::StartsWith("blind:"));
  EXPECT_EQ(control_plane_->signed_tokens(), 1);

  AuthDebugInfo debug_info;
  auth->GetDebugInfo(&debug_info);
  EXPECT_EQ(debug_info.state(), "Authenticated");
  EXPECT_EQ(debug_info.status(), "OK");
  TundraTelemetry telemetry;
  auth->CollectTelemetry(&telemetry);
  // Auth latency holds one entry per round trip (public key and auth-and-sign), against one entry
  // each for OAuth and ulmet.
  EXPECT_EQ(telemetry.auth_latency_size(), 2);
  EXPECT_EQ(telemetry.oauth_latency_size(), 1);
  EXPECT_EQ(telemetry.ulmet_latency_size(), 1);
}

// Each Start makes a new token message and reports back the rekey flag it was given.
TEST_F(AuthTest, EveryStartMakesAFreshTokenAndKeepsTheRekeyFlag) {
  Auth* auth = MakeAuth();
  ASSERT_TRUE(Authenticate(false).successful);
  const std::string first = auth->GetOriginalMessage();
  AuthEvent rekey = Authenticate(true);
  ASSERT_TRUE(rekey.successful) << rekey.status;
  EXPECT_TRUE(rekey.is_rekey);
  EXPECT_NE(auth->GetOriginalMessage(), first);
}

// The API key goes only on the public-key request. The OAuth token moves from the JSON body into a
// Bearer Authorization header.
TEST_F(AuthTest, TokenInTheHeaderAndApiKeyAndNonce) {
  config_.set_attach_oauth_token_as_header(true);
  config_.set_api_key("api-key");
  FakeControlPlaneOptions options;
  options.expected_api_key = "api-key";
  Auth* auth = MakeAuth(options);
  ASSERT_TRUE(Authenticate().successful);
  std::vector<HttpRequest> requests = fetcher_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers().at("X-Vntr-Api-Key"), "api-key");
  EXPECT_EQ(requests[1].headers().count("X-Vntr-Api-Key"), 0u);
  EXPECT_EQ(requests[1].headers().at("Authorization"),
            absl::StrCat("Bearer ", FakeOAuth::kDefaultToken));
  EXPECT_THAT(requests[1].json_body(), testing::Not(HasSubstr("oauth_token")));
  EXPECT_EQ(auth->GetState(), Auth::kAuthenticated);
}

// A 201 on the public-key answer still succeeds, while a 201 on auth-and-sign is a failure (see
// the failure table).
TEST_F(AuthTest, AnyTwoHundredAnswerCarriesThePublicKey) {
  MakeAuth();
  fetcher_.SetResponse(
      config_.ulmet_public_signing_key_url(),
      ScriptedHttpFetcher::JsonResponse(
          201,
          utils::JsonToString({{"pem", FakeControlPlane::PublicKeyPem()}})));
  AuthEvent outcome = Authenticate();
  EXPECT_TRUE(outcome.successful) << outcome.status;
}

// With blind signing off there is no public-key fetch, and the body holds exactly oauth_token then
// service_type, with no blinded token.
TEST_F(AuthTest, WithoutBlindSigning) {
  config_.set_enable_blind_signing(false);
  Auth* auth = MakeAuth();
  AuthEvent outcome = Authenticate();
  ASSERT_TRUE(outcome.successful) << outcome.status;
  std::vector<HttpRequest> requests = fetcher_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url(), config_.ulmet_url());
  EXPECT_EQ(requests[0].json_body(),
            absl::StrCat(R"({"oauth_token":")", FakeOAuth::kDefaultToken,
                         R"(","service_type":")", kServiceType, R"("})"));
  EXPECT_TRUE(auth->auth_response().blinded_token_signatures().empty());
}

// With public metadata on, a binary initial-data request (COUNTRY granularity, validation version
// 1) takes the place of the public-key fetch. Auth-and-sign then goes out in binary form with the
// key type and version and no public_key_hash.
TEST_F(AuthTest, BlindSigningWithPublicMetadata) {
  config_.set_public_metadata_enabled(true);
  config_.set_attach_oauth_token_as_header(true);
  Auth* auth = MakeAuth();
  AuthEvent outcome = Authenticate();
  ASSERT_TRUE(outcome.successful) << outcome.status;

  std::vector<HttpRequest> requests = fetcher_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url(), config_.initial_data_url());
  EXPECT_EQ(requests[0].headers().at("Authorization"),
            absl::StrCat("Bearer ", FakeOAuth::kDefaultToken));
  privacy::zarn::GetInitialDataRequest initial_data;
  ASSERT_TRUE(initial_data.ParseFromString(requests[0].proto_body()));
  EXPECT_EQ(initial_data.location_granularity(),
            privacy::zarn::GetInitialDataRequest::COUNTRY);
  EXPECT_EQ(initial_data.validation_version(), 1);

  EXPECT_EQ(requests[1].url(), config_.ulmet_url());
  EXPECT_EQ(requests[1].headers().at("Authorization"),
            absl::StrCat("Bearer ", FakeOAuth::kDefaultToken));
  privacy::zarn::AuthAndSignRequest wire;
  ASSERT_TRUE(wire.ParseFromString(requests[1].proto_body()));
  EXPECT_EQ(wire.oauth_token(), FakeOAuth::kDefaultToken);
  EXPECT_EQ(wire.key_type(), privacy::zarn::AT_PUBLIC_METADATA_KEY_TYPE);
  EXPECT_EQ(wire.key_version(), 1);
  EXPECT_EQ(wire.service_type(), kServiceType);
  EXPECT_EQ(wire.blinded_token_size(), 1);
  EXPECT_TRUE(wire.public_key_hash().empty());

  // One unblinded token comes back. Its plaintext is the original message, its public metadata is
  // the byte form of the fingerprint of the initial-data public metadata, and its mask is 32 bytes
  // long.
  absl::StatusOr<Auth::UnblindedTokens> tokens = auth->GetUnblindedATToken();
  ASSERT_TRUE(tokens.ok()) << tokens.status();
  ASSERT_EQ(tokens->size(), 1u);
  EXPECT_EQ((*tokens)[0].input().plaintext_message(),
            auth->GetOriginalMessage());
  uint64_t fingerprint = 0;
  ASSERT_TRUE(
      privacy::zarn::FingerprintPublicMetadata(auth->initial_data_response()
                                                   .public_metadata_info()
                                                   .public_metadata(),
                                               &fingerprint)
          .ok());
  EXPECT_EQ((*tokens)[0].input().public_metadata(),
            privacy::zarn::Uint64ToBytes(fingerprint));
  EXPECT_EQ((*tokens)[0].token().message_mask().size(), 32u);
}

// Answers the public-metadata checks must let through. An expiry of -900 seconds passes, while
// 1801 seconds and 1800 seconds plus 1ns fail in the table below.
TEST_F(AuthTest, PublicMetadataAnswersThatPassTheChecks) {
  struct Case {
    const char* name;
    std::function<void(TundraConfig*, FakeControlPlaneOptions*)> setup;
  };
  const Case cases[] = {
      {"city granularity with a city",
       [](TundraConfig* config, FakeControlPlaneOptions*) {
         config->set_ip_geo_level(privacy::zarn::CITY);
       }},
      {"expiry of a negative multiple",
       [](TundraConfig*, FakeControlPlaneOptions* options) {
         options->expiration = absl::FromUnixSeconds(-900);
       }},
      {"debug mode allowed skips the host-name suffix rule",
       [](TundraConfig* config, FakeControlPlaneOptions* options) {
         config->set_debug_mode_allowed(true);
         options->debug_mode = privacy::zarn::PublicMetadata::DEBUG_ALL;
         options->forvik_controller_hostname = "controller.elsewhere.test";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown drops the previous case's Auth, and config_ is rebuilt so no setting leaks into the
    // next case.
    TearDown();
    config_ = TundraConfig();
    config_.set_service_type(kServiceType);
    config_.set_public_metadata_enabled(true);
    FakeControlPlaneOptions options;
    c.setup(&config_, &options);
    MakeAuth(options);
    AuthEvent outcome = Authenticate();
    EXPECT_TRUE(outcome.successful) << outcome.status;
  }
}

// A failure of one step of an authentication, scripted on the fake control
// plane or the configuration.
struct FailureCase {
  const char* name;
  std::function<void(TundraConfig*, FakeControlPlaneOptions*)> setup;
  // Runs once the control plane is served, to replace a handler or the
  // token source's answer.
  std::function<void(ScriptedHttpFetcher*, FakeOAuth*, FakeControlPlane*)>
      script;
  // Compared with both the notification's status and the debug info's status text.
  absl::Status status;
  // An error line that goes with the failure.
  std::string log_line;
};

class AuthFailureTest : public AuthTest {
 protected:
  // setup runs before the fake is built and script runs after it is served, so a script can
  // replace a handler the fake installed.
  void Run(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    TearDown();
    config_ = TundraConfig();
    config_.set_service_type(kServiceType);
    FakeControlPlaneOptions options;
    if (c.setup) c.setup(&config_, &options);
    vt_testing::ScopedLogCapture logs;
    MakeAuth(options);
    if (c.script) c.script(&fetcher_, &oauth_, control_plane_.get());
    AuthEvent outcome = Authenticate();
    EXPECT_FALSE(outcome.successful);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(auth_->GetState(), Auth::kUnauthenticated);
    if (!c.log_line.empty()) {
      EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError, c.log_line))
          << c.log_line;
    }
    AuthDebugInfo debug_info;
    auth_->GetDebugInfo(&debug_info);
    EXPECT_EQ(debug_info.state(), "Unauthenticated");
    // The debug info holds the failure as status.ToString().
    EXPECT_EQ(debug_info.status(), c.status.ToString());
  }
};

// absl::Status equality also compares payloads, so the detail code must be attached for the 412
// case to match.
absl::Status DisallowedCountry(const std::string& message) {
  absl::Status status = absl::FailedPreconditionError(
      absl::StrCat("Disallowed country: ", message));
  privacy::zarn::ZarnStatusDetails details;
  details.set_detailed_error_code(
      privacy::zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
  utils::SetZarnStatusDetails(&status, details);
  return status;
}

TEST_F(AuthFailureTest, WithoutPublicMetadata) {
  const FailureCase cases[] = {
      {"public key 500", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse("https://ulmet.zarn.test/publickey",
                              ScriptedHttpFetcher::ErrorResponse(500));
       },
       absl::InternalError("Internal Server Error"),
       "PublicKeyResponse failed: 500"},
      {"public key undecodable", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://ulmet.zarn.test/publickey",
             ScriptedHttpFetcher::JsonResponse(200, R"({"pem":1})"));
       },
       absl::InvalidArgumentError("pem is not a string"),
       "Error decoding PublicKeyResponse"},
      {"public key refused by the token crypto", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://ulmet.zarn.test/publickey",
             ScriptedHttpFetcher::JsonResponse(200, R"({"pem":"no key"})"));
       },
       absl::FailedPreconditionError("RSA public key is null"),
       "Error setting blinding public key"},
      {"attestation unavailable",
       [](TundraConfig* config, FakeControlPlaneOptions* options) {
         config->set_integrity_attestation_enabled(true);
         options->attestation_nonce = "nonce";
       },
       nullptr, absl::InternalError("Error fetching attestation data"),
       "Error fetching attestation data: UNIMPLEMENTED: GetAttestationData() "
       "not available on iOS"},
      {"auth-and-sign 412", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse("https://ulmet.zarn.test/auth",
                              ScriptedHttpFetcher::ErrorResponse(412));
       },
       DisallowedCountry("Precondition Failed"), ""},
      {"auth-and-sign 201 is no success", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://ulmet.zarn.test/auth",
             ScriptedHttpFetcher::JsonResponse(201, R"({"apn_type":"zarn"})"));
       },
       absl::UnknownError("Unexpected HTTP status 201"), ""},
      {"auth-and-sign without status", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         // A reply with no status at all fails with an empty UnknownError.
         fetcher->SetResponse("https://ulmet.zarn.test/auth", HttpResponse());
       },
       absl::UnknownError(""), ""},
      {"auth-and-sign undecodable", nullptr,
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse(
             "https://ulmet.zarn.test/auth",
             ScriptedHttpFetcher::JsonResponse(200, R"({"jwt":"x"})"));
       },
       absl::InvalidArgumentError("jwt response is not supported"),
       "Error decoding AuthResponse"},
      {"controller outside the allowed suffixes",
       [](TundraConfig*, FakeControlPlaneOptions* options) {
         options->forvik_controller_hostname = "controller.elsewhere.test";
       },
       nullptr,
       absl::InvalidArgumentError("forvik_controller_hostname doesn't have "
                                  "allowed suffix: controller.elsewhere.test"),
       "Error decoding AuthResponse"},
  };
  for (const FailureCase& c : cases) Run(c);
}

TEST_F(AuthFailureTest, WithPublicMetadata) {
  // Wraps a case's setup so public metadata is turned on first. A null `more` only turns it on.
  auto with_public_metadata =
      [](std::function<void(TundraConfig*, FakeControlPlaneOptions*)> more) {
        // Captures `more` by value, because the returned setup outlives this call.
        return [more](TundraConfig* config, FakeControlPlaneOptions* options) {
          config->set_public_metadata_enabled(true);
          if (more) more(config, options);
        };
      };
  const FailureCase cases[] = {
      {"initial data 503", with_public_metadata(nullptr),
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse("https://ulmet.zarn.test/v1/getInitialData",
                              ScriptedHttpFetcher::ErrorResponse(503));
       },
       absl::UnavailableError("Service Unavailable"),
       "GetInitialDataResponse failed: 503"},
      {"initial data as JSON", with_public_metadata(nullptr),
       [](ScriptedHttpFetcher* fetcher, FakeOAuth*, FakeControlPlane*) {
         fetcher->SetResponse("https://ulmet.zarn.test/v1/getInitialData",
                              ScriptedHttpFetcher::JsonResponse(200, "{}"));
       },
       absl::InvalidArgumentError("Unable to process HttpResponse.json_body()"),
       ""},
      {"unrounded expiry",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         o->expiration = absl::FromUnixSeconds(1801);
       }),
       nullptr,
       absl::InternalError("HandleInitialDataResponse failed due to unrounded "
                           "expiry increment."),
       "HandleInitialDataResponse failed due to unrounded expiry increment."},
      {"expiry with nanoseconds",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         o->expiration = absl::FromUnixSeconds(1800) + absl::Nanoseconds(1);
       }),
       nullptr,
       absl::InternalError("HandleInitialDataResponse failed due to unrounded "
                           "expiry increment."),
       ""},
      {"city for country granularity",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         o->always_send_city = true;
       }),
       nullptr,
       absl::InternalError(
           "Received city_geo_id when request specified other geo level."),
       "Received city_geo_id when request specified other geo level."},
      {"another service type",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         o->service_type_override = "other";
       }),
       nullptr,
       absl::InternalError("HandleInitialDataResponse failed due to incorrect "
                           "service type in response."),
       ""},
      {"debug mode not allowed",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         o->debug_mode = privacy::zarn::PublicMetadata::DEBUG_ALL;
       }),
       nullptr,
       absl::InternalError(
           "HandleInitialDataResponse failed due to debug mode specified when "
           "not allowed. Must set debug_mode_allowed before specifying a "
           "debug mode."),
       ""},
      {"two signatures for one token",
       with_public_metadata([](TundraConfig*, FakeControlPlaneOptions* o) {
         // The returned status leaves out the counts, and only the log line carries "2 != 1".
         o->extra_signatures = 1;
       }),
       nullptr,
       absl::InternalError(
           "Response signature size does not equal request tokens size"),
       "Response signature size does not equal request tokens size. 2 != 1"},
      {"OAuth token unavailable", with_public_metadata(nullptr),
       [](ScriptedHttpFetcher*, FakeOAuth* oauth, FakeControlPlane*) {
         // The token source's error is kept only in the log line, and the notification carries a
         // generic InternalError.
         oauth->SetToken(
             absl::InternalError("Failed to get the OAuth token: Timeout."));
       },
       absl::InternalError("Error fetching oauth token"),
       "Error fetching oauth token: INTERNAL: Failed to get the OAuth token: "
       "Timeout."},
  };
  for (const FailureCase& c : cases) Run(c);
}

// Wraps the fake's real initial-data answer and changes only the key's use case, so client
// creation is the single step that fails.
TEST_F(AuthFailureTest, AKeyTheClientRefuses) {
  const FailureCase c = {
      "key with an unknown use case",
      [](TundraConfig* config, FakeControlPlaneOptions*) {
        config->set_public_metadata_enabled(true);
      },
      [](ScriptedHttpFetcher* fetcher, FakeOAuth*,
         FakeControlPlane* control_plane) {
        fetcher->SetHandler(
            "https://ulmet.zarn.test/v1/getInitialData",
            [control_plane](const HttpRequest& request) {
              HttpResponse response = control_plane->AnswerInitialData(request);
              privacy::zarn::GetInitialDataResponse answer;
              answer.ParseFromString(response.proto_body());
              answer.mutable_at_public_metadata_public_key()->set_use_case(
                  "NOT_A_USE_CASE");
              response.set_proto_body(answer.SerializeAsString());
              return response;
            });
      },
      absl::InvalidArgumentError("Invalid use case for public key."),
      "HandleInitialDataResponse Failed to create AT BSSA client: "
      "INVALID_ARGUMENT: Invalid use case for public key."};
  Run(c);
}

// A failed token fetch sends no auth-and-sign request and records no OAuth or ulmet latency.
TEST_F(AuthTest, FailingOAuthSendsNothingAndRecordsNoLatency) {
  oauth_.SetToken(absl::UnavailableError("offline"));
  Auth* auth = MakeAuth();
  AuthEvent outcome = Authenticate();
  EXPECT_EQ(outcome.status, absl::InternalError("Error fetching oauth token"));
  EXPECT_TRUE(fetcher_.RequestsTo(config_.ulmet_url()).empty());
  TundraTelemetry telemetry;
  auth->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.oauth_latency_size(), 0);
  EXPECT_EQ(telemetry.ulmet_latency_size(), 0);
  // The public-key round trip was still counted.
  EXPECT_EQ(telemetry.auth_latency_size(), 1);
}

// Replies are held, so Stop lands while the first request is in flight. The reply released
// afterwards is dropped with a log line, and no notification or second request follows.
TEST_F(AuthTest, StopBeforeTheReplyGivesNoNotification) {
  vt_testing::ScopedLogCapture logs;
  Auth* auth = MakeAuth();
  fetcher_.HoldReplies();
  auth->Start(false);
  ASSERT_TRUE(fetcher_.WaitForHeldCalls(1));
  auth->Stop();
  fetcher_.ReleaseReplies();
  ASSERT_TRUE(logs.WaitForLine(
      "Callback is cancelled for PostJson, dropping the response.", kWait));
  EXPECT_TRUE(events_.Settled().empty());
  EXPECT_EQ(fetcher_.requests().size(), 1u);
  EXPECT_EQ(auth->GetState(), Auth::kUnauthenticated);
}

// Start is called from its own thread, since the held token request may keep it from returning
// until ReleaseTokens. Stop happens while that request is pending, and the refused token then must
// not produce a failure notification.
TEST_F(AuthTest, StopWhileWaitingForTheTokenGivesNoNotification) {
  config_.set_enable_blind_signing(false);
  Auth* auth = MakeAuth();
  oauth_.SetToken(absl::InternalError("refused"));
  oauth_.HoldTokens();
  absl::Notification started;
  std::thread starter([&] {
    auth->Start(false);
    started.Notify();
  });
  ASSERT_TRUE(oauth_.WaitForHeldCalls(1));
  auth->Stop();
  oauth_.ReleaseTokens();
  started.WaitForNotification();
  starter.join();
  EXPECT_TRUE(events_.Settled().empty());
}

// Six successful runs against a cap of five: the sixth OAuth and ulmet latencies are each dropped
// once with a log line.
TEST_F(AuthTest, LatencyListsKeepTheirCaps) {
  vt_testing::ScopedLogCapture logs;
  Auth* auth = MakeAuth();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Authenticate().successful) << i;
  EXPECT_EQ(logs.Count("Max oauth latency collection limit reached, not adding "
                       "latency:"),
            1);
  EXPECT_EQ(logs.Count("Max ulmet latency collection limit reached, not adding "
                       "latency:"),
            1);
  TundraTelemetry telemetry;
  auth->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.oauth_latency_size(), 5);
  EXPECT_EQ(telemetry.ulmet_latency_size(), 5);
  // The six public-key round trips go in without a limit; the auth-and-sign
  // ones only while fewer than five are held.
  EXPECT_EQ(telemetry.auth_latency_size(), 8);

  // Collecting drains the lists, so a second collection right after is empty.
  TundraTelemetry empty;
  auth->CollectTelemetry(&empty);
  EXPECT_EQ(empty.auth_latency_size(), 0);
  EXPECT_EQ(empty.oauth_latency_size(), 0);
  EXPECT_EQ(empty.ulmet_latency_size(), 0);
}

// Without a public-metadata authentication there are no unblinded tokens. The call fails with an
// empty UnknownError, both before and after a plain run.
TEST_F(AuthTest, NoUnblindedTokensBeforeAPublicMetadataAuthentication) {
  Auth* auth = MakeAuth();
  EXPECT_EQ(auth->GetUnblindedATToken().status(), absl::UnknownError(""));
  ASSERT_TRUE(Authenticate().successful);
  EXPECT_EQ(auth->GetUnblindedATToken().status(), absl::UnknownError(""));
}

// Freeing Auth without Stop logs an error. TearDown then sees a null pointer and does nothing.
TEST_F(AuthTest, DestroyingWithoutStopIsLogged) {
  vt_testing::ScopedLogCapture logs;
  MakeAuth();
  auth_.reset();
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Call Stop before exiting Auth"));
}

}  // namespace
}  // namespace privacy::tundra
