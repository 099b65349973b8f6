// A device-management server for tests of the Fleetdesk client, on the
// loopback HTTP server: it checks each request as the real server would
// (path, the five query items, authorisation, content type, a body that
// parses), records it, and answers with scripted replies. It signs policies
// like the real server: new signing keys with an "anchor" key that stands in
// for the built-in verification key (SHA-256), policy data with the signing
// key in force (SHA-1).
//
//   vt_testing::FakeFleetdeskServer server;
//   fleetdesk::ScopedPolicyVerificationKey anchor(server.anchor().PublicKeyDer(),
//                                                 server.kAnchorKeyHash);
//   server.Enqueue(vt_testing::FakeFleetdeskServer::RegistrationReply("dm"));
//   auto client = RVFleetdeskClient::instanceWithServer(server.Url());

#ifndef TESTING_FLEETDESK_FAKE_FLEETDESK_SERVER_H_
#define TESTING_FLEETDESK_FAKE_FLEETDESK_SERVER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "testing/fleetdesk/rsa_test_key.h"
#include "testing/http_server/loopback_http_server.h"

namespace vt_testing {

// Signs policies as the server does.
class FleetdeskPolicySigner {
 public:
  // Policy data signed with `policy_key` (SHA-1) over its exact bytes.
  static enterprise_management::PolicyFetchResponse Sign(
      const enterprise_management::PolicyData& data,
      const RsaTestKey& policy_key);
  // Adds to `response` the data that brings `new_key` in: signed by `anchor`
  // (SHA-256) and, when `old_key` is given, `new_key` signed by it (SHA-1).
  static void AddKeyRotation(
      enterprise_management::PolicyFetchResponse* response,
      const RsaTestKey& anchor, const RsaTestKey& new_key,
      const RsaTestKey* old_key, int32_t version);
};

class FakeFleetdeskServer {
 public:
  static constexpr char kPath[] = "/fleetdesk/data/api";
  static constexpr char kAnchorKeyHash[] = "testkey1";

  // Starts on 127.0.0.1; a test fails when it cannot.
  FakeFleetdeskServer();
  ~FakeFleetdeskServer();

  // "http://127.0.0.1:<port>/fleetdesk/data/api".
  std::string Url() const;
  LoopbackHttpServer& http() { return *server_; }

  // Key number `index` of the process's test keys; 0 is the anchor.
  static const RsaTestKey& Key(int index) { return RsaTestKey::Shared(index); }
  static const RsaTestKey& anchor() { return Key(0); }

  // The next replies, in order; a request beyond them gets a 500.
  void Enqueue(HttpServerResponse reply);

  static HttpServerResponse RegistrationReply(const std::string& token);
  // A 410; with the detail that asks for the DM token's deletion, or not.
  static HttpServerResponse GoneReply(bool delete_token);
  static HttpServerResponse PolicyReply(
      const std::vector<enterprise_management::PolicyFetchResponse>& policies);
  static HttpServerResponse Ok();

  // A request as the server understood it.
  struct Received {
    HttpServerRequest http;
    std::string request;  // the query item "request"
    std::optional<std::string> authorization;
    enterprise_management::FleetdeskRequest body;
  };
  std::vector<Received> received() const;
  // Protocol faults the server saw (wrong path, query, headers or body).
  std::vector<std::string> faults() const;

 private:
  HttpServerResponse Answer(const HttpServerRequest& request);

  mutable std::mutex mu_;
  std::deque<HttpServerResponse> replies_;  // guarded by mu_
  std::vector<Received> received_;          // guarded by mu_
  std::vector<std::string> faults_;         // guarded by mu_
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace vt_testing

#endif  // TESTING_FLEETDESK_FAKE_FLEETDESK_SERVER_H_
