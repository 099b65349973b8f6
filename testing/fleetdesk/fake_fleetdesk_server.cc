/*
 * Runs a fake device-management server on the loopback HTTP server: each request reaches Answer,
 * which checks it against the protocol, records it with any faults and hands back the oldest
 * scripted reply. Tests queue replies with Enqueue and the static builders, then read received()
 * and faults(); these and Answer share replies_, received_ and faults_ under mu_.
 * FleetdeskPolicySigner builds the signed PolicyFetchResponse messages that a PolicyReply carries.
 */
#include "testing/fleetdesk/fake_fleetdesk_server.h"

#include <utility>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace vt_testing {

using enterprise_management::FleetdeskRequest;
using enterprise_management::FleetdeskResponse;
using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using enterprise_management::PublicKeyVerificationData;

// The signature covers the very bytes stored in policy_data, so a client can verify what it
// receives without serialising the message again.
PolicyFetchResponse FleetdeskPolicySigner::Sign(const PolicyData& data,
                                                const RsaTestKey& policy_key) {
  PolicyFetchResponse response;
  response.set_policy_data(fleetdesk::SerializeWireMessage(data));
  response.set_policy_data_signature(
      policy_key.Sign(RsaTestKey::kSha1, response.policy_data()));
  return response;
}

void FleetdeskPolicySigner::AddKeyRotation(PolicyFetchResponse* response,
                                           const RsaTestKey& anchor,
                                           const RsaTestKey& new_key,
                                           const RsaTestKey* old_key,
                                           int32_t version) {
  // The anchor signs, with SHA-256, the serialised bytes that name the new key, the domain
  // "example.com" and the key version.
  PublicKeyVerificationData verification;
  verification.set_new_public_key(new_key.PublicKeyDer());
  verification.set_domain("example.com");
  verification.set_new_public_key_version(version);
  response->set_new_public_key_verification_data(
      fleetdesk::SerializeWireMessage(verification));
  response->set_new_public_key_verification_data_signature(anchor.Sign(
      RsaTestKey::kSha256, response->new_public_key_verification_data()));
  // What a client must never trust: the response's own new-key field.
  response->set_new_public_key(new_key.PublicKeyDer());
  // With no old key no new_public_key_signature is set, as for a device receiving its first
  // signing key.
  if (old_key != nullptr) {
    response->set_new_public_key_signature(
        old_key->Sign(RsaTestKey::kSha1, new_key.PublicKeyDer()));
  }
}

FakeFleetdeskServer::FakeFleetdeskServer() {
  // The handler captures this. server_ is declared last, so it is destroyed before mu_ and the
  // queues that Answer uses.
  auto started = LoopbackHttpServer::Start(
      [this](const HttpServerRequest& request) { return Answer(request); });
  // EXPECT rather than ASSERT, since a constructor cannot return early through ASSERT; on failure
  // server_ stays null and Url() returns "".
  EXPECT_TRUE(started.ok()) << started.status();
  if (started.ok()) server_ = *std::move(started);
}

FakeFleetdeskServer::~FakeFleetdeskServer() = default;

std::string FakeFleetdeskServer::Url() const {
  return server_ == nullptr ? std::string() : server_->Url(kPath);
}

void FakeFleetdeskServer::Enqueue(HttpServerResponse reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(reply));
}

HttpServerResponse FakeFleetdeskServer::RegistrationReply(
    const std::string& token) {
  FleetdeskResponse response;
  response.mutable_register_response()->set_fleetdesk_token(token);
  return HttpServerResponse::Text(200, "application/x-protobuf",
                                  fleetdesk::SerializeWireMessage(response));
}

// The invalidate-token detail is always present; the delete-token detail is added only on request.
HttpServerResponse FakeFleetdeskServer::GoneReply(bool delete_token) {
  FleetdeskResponse response;
  response.add_error_detail(
      enterprise_management::VbcmDeletionPolicyPreferenceInvalidateToken);
  if (delete_token) {
    response.add_error_detail(
        enterprise_management::VbcmDeletionPolicyPreferenceDeleteToken);
  }
  return HttpServerResponse::Text(410, "application/x-protobuf",
                                  fleetdesk::SerializeWireMessage(response));
}

HttpServerResponse FakeFleetdeskServer::PolicyReply(
    const std::vector<PolicyFetchResponse>& policies) {
  FleetdeskResponse response;
  for (const PolicyFetchResponse& policy : policies) {
    *response.mutable_policy_response()->add_responses() = policy;
  }
  return HttpServerResponse::Text(200, "application/x-protobuf",
                                  fleetdesk::SerializeWireMessage(response));
}

// A 200 with an empty body.
HttpServerResponse FakeFleetdeskServer::Ok() {
  return HttpServerResponse::Text(200, "application/x-protobuf", "");
}

// Returns a copy taken under the lock, a snapshot that later requests do not change.
std::vector<FakeFleetdeskServer::Received> FakeFleetdeskServer::received()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<std::string> FakeFleetdeskServer::faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

// The checks run without the lock, and their faults are then appended together with the record, so
// each request's faults and record appear at once.
HttpServerResponse FakeFleetdeskServer::Answer(
    const HttpServerRequest& request) {
  Received received;
  received.http = request;
  received.authorization = request.Header("Authorization");
  std::vector<std::string> faults;
  if (request.method != "POST") faults.push_back("method " + request.method);
  if (request.path != kPath) faults.push_back("path " + request.path);
  const std::vector<HttpServerRequest::QueryItem> items = request.QueryItems();
  const char* const names[] = {"request", "apptype", "agent", "platform",
                               "deviceid"};
  // The names are checked by position, so five items in another order are faults, one per
  // misplaced name.
  if (items.size() != 5) {
    faults.push_back(absl::StrCat("query items: ", items.size()));
  } else {
    for (int i = 0; i < 5; ++i) {
      if (items[i].name != names[i]) {
        faults.push_back(absl::StrCat("query item ", i, ": ", items[i].name));
      }
    }
    // Taken from the first item even when its name is wrong; an item without a value gives "".
    received.request = items[0].value.value_or("");
    if (items[1].value != "Vireo") faults.push_back("apptype");
  }
  // Registration must carry the enrollment token and every other request the DM token; for example
  // "register_policy_agent" needs "VantorEnrollmentToken token=...". With a wrong item count the
  // request stays "", so the DM token is expected.
  const std::string token_type = received.request == "register_policy_agent"
                                     ? "VantorEnrollmentToken "
                                     : "VantorDMToken ";
  if (!absl::StartsWith(received.authorization.value_or(""),
                        token_type + "token=")) {
    faults.push_back("authorization");
  }
  if (request.Header("Content-Type") != "application/x-protobuf") {
    faults.push_back("content type");
  }
  // A body that fails to parse is only recorded as a fault; the request is still kept and
  // answered.
  if (!fleetdesk::ParseWireMessage(request.body, &received.body).ok()) {
    faults.push_back("body");
  }
  std::lock_guard<std::mutex> lock(mu_);
  faults_.insert(faults_.end(), faults.begin(), faults.end());
  received_.push_back(std::move(received));
  // With nothing queued the request is still recorded, and the client gets a 500 that names the
  // missing script.
  if (replies_.empty()) {
    return HttpServerResponse::Text(500, "text/plain", "no reply scripted");
  }
  HttpServerResponse reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

}  // namespace vt_testing
